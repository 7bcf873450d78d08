#pragma once
// The island's sign-in start: the identity provider's page in the system
// browser, the island in its reconnecting state meanwhile. The outcome comes
// back through the process's AuthNotifier. When the browser cannot be opened
// the island says so and offers the address to copy; the streamer can go
// back to the welcome island at any time, and a sign-in that never returns
// ends by itself. An attempt that ends here takes its pending flow with it,
// so its leaked state can redeem nothing. UI thread.
#include <QObject>
#include <cstdint>
#include <string>

namespace stelvane {

class TransparentOverlay;

class OverlaySignIn final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlaySignIn)
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 5 * 60 * 1000;

    // The overlay's one instance (overlay.parts()), built on first use.
    static OverlaySignIn& of(TransparentOverlay& overlay);
    ~OverlaySignIn() override;

    void start();
    // The streamer's way back: the sign-in is given up, the welcome island returns.
    void cancel();
    // The sign-in address to the clipboard; false when there is none.
    bool copy_link();

    const std::string& url() const { return url_; }
    // Tests: a sign-in that never returns ends after this time.
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }

private:
    friend class OverlayParts;  // builds the overlay's one instance
    explicit OverlaySignIn(TransparentOverlay& overlay);
    void on_browser_answer(std::uint64_t attempt, bool opened);
    void on_timeout(std::uint64_t attempt);
    void back_to_welcome();

    TransparentOverlay& overlay_;
    std::string url_;
    std::string state_;  // of the attempt's flow; empty once it is over
    std::uint64_t attempt_ = 0;
    int timeout_ms_ = DEFAULT_TIMEOUT_MS;
};

void start_sign_in(TransparentOverlay& overlay);

}  // namespace stelvane
