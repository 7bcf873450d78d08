#pragma once
// Opening a URL in the user's default web browser: the shell's "open" action
// on Windows, NSWorkspace on macOS, xdg-open on Linux; QDesktopServices picks
// the right one. Whether a browser actually appeared is not observable.
#include <memory>
#include <string>

namespace stelvane {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // User-interface thread. True when the system accepted the request.
    virtual bool open_url(const std::string& url) = 0;
};

// The implementation of the platform the program was built for.
std::unique_ptr<UrlOpener> make_platform_url_opener();

// The process-wide instance (the platform's unless a test installed another).
// set_url_opener(nullptr) restores the platform's.
UrlOpener& url_opener();
void set_url_opener(std::shared_ptr<UrlOpener> instance);

}  // namespace stelvane
