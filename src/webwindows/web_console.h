#pragma once
// Opening the service's web console (the frontend's root) in a real browser:
// Google Chrome when it is installed, else the default browser. The browser
// is signed in through a one-time hand-off code that the backend issues for
// the program's token; the code travels in the URL's fragment, the token
// never does. Without a token or a code the bare path opens.
//
// The hand-off request runs on a worker thread (it may take up to 4 s to
// connect and 4 s to answer); the browser opens on the UI thread once it has
// answered, so the UI never waits for the backend.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

struct HttpResponse;

inline constexpr int HANDOFF_TIMEOUT_MS = 4000;  // connecting, and then the answer

// The hosts the opening uses (the configured ones by default).
struct WebHosts {
    std::string web_host;
    std::string auth_page_host;
    std::string api_host;
};
WebHosts configured_web_hosts();
// The first non-empty of the web, sign-in page and API hosts.
std::string frontend_base_url(const WebHosts& hosts);

// host + "/#handoff=<code>", host + "/?returnTo=<path>#handoff=<code>", or host + path.
std::string console_url(const std::string& host, const std::string& path, const std::optional<std::string>& code);

// What the backend's answer gives: the code, or none and the console line that says why (empty: nothing to say).
struct HandoffOutcome {
    std::optional<std::string> code;
    std::string message;
};
HandoffOutcome read_handoff_response(const HttpResponse& response);

// The program and arguments that start Chrome on that platform, or none.
struct BrowserLaunch {
    std::string program;
    std::vector<std::string> arguments;
};
using ExecutableLookup = std::function<std::optional<std::string>(const std::string& name)>;
using PathExists = std::function<bool(const std::string& path)>;
std::optional<BrowserLaunch> chrome_launch_for(const std::string& platform_name, const std::string& url,
                                               const ExecutableLookup& which, const PathExists& exists);

// UI thread. Starts Chrome detached, else hands the URL to the default browser.
void _open_url_in_chrome(const std::string& url);

// UI thread. False only when no frontend host is configured (nothing opens);
// otherwise the URL opens once the hand-off has answered (or at once without
// a token). `token` empty: the stored session's.
bool _open_web_url_authenticated(const std::string& return_to = "/", const WebHosts& hosts = configured_web_hosts(),
                                 std::optional<std::string> token = std::nullopt);

void open_dashboard_global();
bool open_stream_console_global(bool activate = false);

}  // namespace stelvane
