/*
 * Builds the overlay's parts on demand and tears them down in the order they were completed. Each
 * getter passes its own slot and a maker to one shared helper, which fills an empty slot and
 * records how to end it. Retiring works through those records until none are left, after which the
 * getters can start over.
 */
#include "island/overlay_parts.h"

#include <utility>

#include "base/guard.h"
#include "island/connection/island_connection_host.h"
#include "island/connection/overlay_backend_client.h"
#include "island/connection/overlay_connect_sequence.h"
#include "island/connection/overlay_retry_dialog.h"
#include "island/controller/island_page_flags.h"
#include "island/controller/overlay_sign_in.h"
#include "island/controller/overlay_stream_capture.h"
#include "island/controller/overlay_tray_menu.h"
#include "island/controller/overlay_web_windows.h"
#include "island/transparent_overlay.h"
#include "island/window/island_stacking.h"

namespace stelvane {

OverlayParts::OverlayParts(TransparentOverlay& overlay) : overlay_(overlay) {}

// Without this the members would be destroyed in reverse order of declaration, not in the order
// they were built.
OverlayParts::~OverlayParts() {
    retire();
}

// If make throws, the slot stays empty and no end is recorded, so the next call tries again. If
// make asks for another part, that one is recorded first and so also ends first. The recorded end
// refers to the slot itself, which works because this object cannot be copied or moved.
template <class Part, class Make>
Part& OverlayParts::built(std::unique_ptr<Part>& slot, Make make) {
    if (!slot) {
        slot = make();
        ends_.push_back([&slot] { slot.reset(); });
    }
    return *slot;
}

void OverlayParts::retire() {
    // Tests for empty on each round because an end may add a record. With stacking and the retry
    // dialog recorded, if ending the stacking builds the tray menu, the list becomes retry dialog,
    // tray menu, and both still end.
    while (!ends_.empty()) {
        std::function<void()> end = std::move(ends_.front());
        // Removed before it runs, so a nested retire cannot run the same end twice and a record
        // added meanwhile cannot disturb this one.
        ends_.erase(ends_.begin());
        // A failing end is contained here and the remaining parts still get their turn.
        guarded("island part teardown", end);
    }
}

IslandStacking& OverlayParts::stacking() {
    return built(stacking_, [this] { return std::make_unique<IslandStacking>(&overlay_); });
}

OverlayRetryDialog& OverlayParts::retry_dialog() {
    return built(retry_dialog_, [this] { return std::make_unique<OverlayRetryDialog>(overlay_.connection_host()); });
}

// The scale is read when the sequence is built. At 0.1, a scheduled wait of 10 seconds takes 1
// real second.
OverlayConnectSequence& OverlayParts::connect_sequence() {
    return built(connect_sequence_, [this] {
        return std::make_unique<OverlayConnectSequence>(overlay_.connection_host(),
                                                        overlay_.environment().connect_retry_scale);
    });
}

OverlayBackendClient& OverlayParts::backend_client() {
    return built(backend_client_,
                 [this] { return std::make_unique<OverlayBackendClient>(overlay_.connection_host()); });
}

OverlayTrayMenu& OverlayParts::tray_menu() {
    return built(tray_menu_, [this] { return std::unique_ptr<OverlayTrayMenu>(new OverlayTrayMenu(overlay_)); });
}

OverlayWebWindows& OverlayParts::web_windows() {
    return built(web_windows_, [this] { return std::unique_ptr<OverlayWebWindows>(new OverlayWebWindows(overlay_)); });
}

OverlaySignIn& OverlayParts::sign_in() {
    return built(sign_in_, [this] { return std::unique_ptr<OverlaySignIn>(new OverlaySignIn(overlay_)); });
}

OverlayStreamCapture& OverlayParts::stream_capture() {
    return built(stream_capture_,
                 [this] { return std::unique_ptr<OverlayStreamCapture>(new OverlayStreamCapture(overlay_)); });
}

IslandPageFlagPoll& OverlayParts::page_flags() {
    return built(page_flags_, [this] { return std::make_unique<IslandPageFlagPoll>(overlay_); });
}

}  // namespace stelvane
