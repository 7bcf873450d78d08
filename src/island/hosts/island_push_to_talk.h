#pragma once
// Push-to-talk: holding Shift+F1 while any window of the program has the
// keyboard opens a turn on the island page (window.__vtPttBegin), letting go
// of both keys ends it with submit, a cancel from the page ends it with cancel
// (window.__vtPttEnd). It only watches: no event is consumed. It also prints a
// line for every mouse press it sees, for diagnosis. User-interface thread.
#include <QObject>
#include <string>

#include "base/json.h"

namespace stelvane {

class IslandHostsHost;

class IslandPushToTalk final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandPushToTalk)

public:
    static constexpr const char* BEGIN_SCRIPT = "window.__vtPttBegin && window.__vtPttBegin();";

    // The overlay outlives this object (its dictation host drops it first).
    explicit IslandPushToTalk(IslandHostsHost& overlay);
    ~IslandPushToTalk() override;

    // Watches the application, the island window and its web view.
    void install();
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool _ptt_is_allowed() const;
    void _ptt_begin();
    void _ptt_on_keys_released();
    void _ptt_cancel_from_ui();
    // Closes an open turn; the page submits what it heard unless `cancel`.
    void _ptt_end_turn(bool cancel);
    void _inject_ptt_js(const std::string& fn_name, const Json& detail = Json());
    // The keys went to another application: its releases never come here.
    void _on_application_state_changed(Qt::ApplicationState state);

    bool shift_down() const { return _ptt_shift_down; }
    bool f1_down() const { return _ptt_f1_down; }
    bool session_open() const { return _ptt_session; }
    bool blocked() const { return _ptt_blocked; }

private:
    void click_line(QObject* watched, QEvent* event);

    IslandHostsHost& overlay_;
    bool _ptt_shift_down = false;
    bool _ptt_f1_down = false;
    bool _ptt_session = false;
    bool _ptt_blocked = false;
    bool _ptt_user_cancelled = false;
};

}  // namespace stelvane
