#pragma once
// Watches the island page's loads. The island stays off screen until its
// page has loaded, so a load that stops moving would leave the streamer
// without an island and without a word: the engine can hand a new page a
// renderer that fetches the page and its scripts and then never finishes it.
// A load that makes no progress for `timeout_ms` is reported once through
// `on_stalled`; the overlay ends that renderer, and the reload after a
// renderer's end brings the page back. UI thread only.
#include <QObject>
#include <QTimer>
#include <functional>

namespace stelvane {

class IslandPageLoadWatch final : public QObject {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 15000;

    explicit IslandPageLoadWatch(std::function<void()> on_stalled, QObject* parent = nullptr);

    void set_timeout_ms(int timeout_ms);
    int timeout_ms() const { return timeout_ms_; }

    // The page's loadStarted, loadProgress and loadFinished.
    void load_started();
    void load_progress(int progress);
    void load_finished();
    // Whether a load is being watched.
    bool watching() const { return timer_.isActive(); }

private:
    std::function<void()> on_stalled_;
    QTimer timer_;
    int timeout_ms_ = DEFAULT_TIMEOUT_MS;
    int progress_ = 0;
};

}  // namespace stelvane
