#pragma once
// Opening a URL in the user's default web browser: the shell's "open" action
// on Windows, NSWorkspace on macOS, xdg-open on Linux; QDesktopServices picks
// the right one. Whether a browser actually appeared is not observable. When
// the desktop's handler refuses, the browser itself may be asked directly.
#include <functional>
#include <memory>
#include <string>

namespace stelvane {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // User-interface thread. True when the system accepted the request.
    virtual bool open_url(const std::string& url) = 0;
    // The default web browser started directly with the URL, past the
    // desktop's handler: on Linux the commands of $BROWSER (":"-separated,
    // "%s" standing for the URL), then x-www-browser, then sensible-browser,
    // each from an argument list without a shell. True when one was started.
    virtual bool open_in_default_browser(const std::string& url) = 0;
    // As open_url, and `done` learns later whether the desktop's handler
    // failed: on Linux xdg-open is watched until it ends (false when it
    // ends in failure) or until OPEN_WATCH_MS have passed with it still
    // running (true: a browser that stays in the foreground). Elsewhere, and
    // by default, `done` gets open_url's answer at once. `done` runs once, on
    // the user-interface thread.
    static constexpr int OPEN_WATCH_MS = 8000;
    virtual void open_url_watched(const std::string& url, std::function<void(bool opened)> done) {
        const bool opened = open_url(url);
        if (done) done(opened);
    }
};

// The implementation of the platform the program was built for.
std::unique_ptr<UrlOpener> make_platform_url_opener();

// The process-wide instance (the platform's unless a test installed another).
// set_url_opener(nullptr) restores the platform's.
UrlOpener& url_opener();
void set_url_opener(std::shared_ptr<UrlOpener> instance);

}  // namespace stelvane
