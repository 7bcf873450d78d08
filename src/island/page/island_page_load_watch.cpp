#include "island/page/island_page_load_watch.h"

#include <algorithm>
#include <utility>

namespace stelvane {

IslandPageLoadWatch::IslandPageLoadWatch(std::function<void()> on_stalled, QObject* parent)
    : QObject(parent), on_stalled_(std::move(on_stalled)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (on_stalled_) on_stalled_();
    });
}

void IslandPageLoadWatch::set_timeout_ms(int timeout_ms) {
    timeout_ms_ = std::max(1, timeout_ms);
}

void IslandPageLoadWatch::load_started() {
    progress_ = 0;
    timer_.start(timeout_ms_);
}

void IslandPageLoadWatch::load_progress(int progress) {
    // A slow load that moves is left to finish; the engine repeats a value
    // at times, which is no progress.
    if (!timer_.isActive() || progress <= progress_) return;
    progress_ = progress;
    timer_.start(timeout_ms_);
}

void IslandPageLoadWatch::load_finished() {
    timer_.stop();
}

}  // namespace stelvane
