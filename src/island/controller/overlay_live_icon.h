#pragma once
// Live state and the icons that follow it. The overlay is live exactly when it
// holds a stream capture and an active stream id (the stream capture host's
// rule); every synchronisation reads that rule when it runs, not when it was
// asked for, sets the tray picture again and re-applies the island's auto-hide.
namespace stelvane {

class TransparentOverlay;

// Any thread: posts _do_sync_live_icon to the overlay's (UI) thread.
void request_live_icon_sync(TransparentOverlay& overlay);
// UI thread: set_live_mode with the live state of now, then the auto-hide rule.
void _do_sync_live_icon(TransparentOverlay& overlay);

}  // namespace stelvane
