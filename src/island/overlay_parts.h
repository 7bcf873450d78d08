#pragma once
// The island overlay's own parts: the stacking against the program's popups,
// the backend client with its connect sequence and retry dialog, the tray
// menu, the web windows, the sign-in, the stream capture and the page-flag
// poll. The overlay owns one of these; each part is built here on its first
// use, so the parts come up in the order the program's run asks for them, and
// all of them end, first built first, when the overlay retires its children.
// UI thread only.
#include <functional>
#include <memory>
#include <vector>

namespace stelvane {

class IslandPageFlagPoll;
class IslandStacking;
class OverlayBackendClient;
class OverlayConnectSequence;
class OverlayRetryDialog;
class OverlaySignIn;
class OverlayStreamCapture;
class OverlayTrayMenu;
class OverlayWebWindows;
class TransparentOverlay;

class OverlayParts final {
public:
    explicit OverlayParts(TransparentOverlay& overlay);
    ~OverlayParts();
    OverlayParts(const OverlayParts&) = delete;
    OverlayParts& operator=(const OverlayParts&) = delete;

    IslandStacking& stacking();
    OverlayRetryDialog& retry_dialog();
    OverlayConnectSequence& connect_sequence();
    OverlayBackendClient& backend_client();
    OverlayTrayMenu& tray_menu();
    OverlayWebWindows& web_windows();
    OverlayWebWindows* web_windows_if_any() const { return web_windows_.get(); }
    OverlaySignIn& sign_in();
    OverlayStreamCapture& stream_capture();
    IslandPageFlagPoll& page_flags();
    IslandPageFlagPoll* page_flags_if_any() const { return page_flags_.get(); }

    // Ends every part built so far, first built first; a part one of them
    // builds on its way out ends too. The parts may be built again afterwards.
    void retire();

private:
    template <class Part, class Make>
    Part& built(std::unique_ptr<Part>& slot, Make make);

    TransparentOverlay& overlay_;
    std::unique_ptr<IslandStacking> stacking_;
    std::unique_ptr<OverlayRetryDialog> retry_dialog_;
    std::unique_ptr<OverlayConnectSequence> connect_sequence_;
    std::unique_ptr<OverlayBackendClient> backend_client_;
    std::unique_ptr<OverlayTrayMenu> tray_menu_;
    std::unique_ptr<OverlayWebWindows> web_windows_;
    std::unique_ptr<OverlaySignIn> sign_in_;
    std::unique_ptr<OverlayStreamCapture> stream_capture_;
    std::unique_ptr<IslandPageFlagPoll> page_flags_;
    // How to end each built part, in the order they were built.
    std::vector<std::function<void()>> ends_;
};

}  // namespace stelvane
