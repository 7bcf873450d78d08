// The executor's settings, the debugger's availability (with the managed
// Chrome), Chrome's debugging endpoints and the choice of the page target.
#include "app/cdp/cdp_tool_executor.h"

// POSIX sockets for the loopback probe of Chrome's debugging port: this
// port runs on Linux and macOS; a Windows build takes them from Winsock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/cdp/chrome_launcher.h"
#include "app/cdp/devtools_address.h"
#include "app/cdp/devtools_connection.h"
#include "app/cdp/document_request_guard.h"
#include "app/cdp/socket_closer.h"
#include "base/log.h"
#include "base/py_json.h"
#include "net/http_client.h"

namespace stelvane {

namespace {

// Fills only the hooks left empty, so the rest of the class can call all three without testing
// them first.
CdpExecutorHooks with_defaults(CdpExecutorHooks hooks) {
    if (!hooks.probe) hooks.probe = [](const std::string& h, int p) { return is_chrome_debugging_available(h, p); };
    if (!hooks.launch) hooks.launch = launch_chrome_with_debugging;
    if (!hooks.sleep) {
        hooks.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    }
    return hooks;
}

// Expects a JSON object; the caller checks that. A missing or non-text field gives an empty
// string, which the caller reports as no tab of its own.
std::string usable_ws_url(const Json& target) {
    const auto it = target.find("webSocketDebuggerUrl");
    if (it == target.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

constexpr const char* kNoOwnTab = "CDP no abrió una pestaña propia: ";

void log_refused(const std::string& url, int port) {
    log_warning("[CDP] Dirección de depuración rechazada (no es 127.0.0.1/localhost:%s): %s", {port, url});
}

}  // namespace

CDPToolExecutor::CDPToolExecutor(std::string host, int port, bool auto_launch, bool headless,
                                 std::optional<std::string> user_data_dir, CdpExecutorHooks hooks)
    : hooks_(with_defaults(std::move(hooks))) {
    settings_.host = std::move(host);
    settings_.port = port;
    settings_.auto_launch = auto_launch;
    settings_.headless = headless;
    settings_.user_data_dir = std::move(user_data_dir);
}

// Defined here, not in the header, because destroying guard_ needs the complete
// DocumentRequestGuard type and the header only declares it.
CDPToolExecutor::~CDPToolExecutor() = default;

void CDPToolExecutor::update_config(const CdpConfigUpdate& update) {
    std::lock_guard<std::mutex> l(settings_m_);
    if (update.host && !update.host->empty()) settings_.host = *update.host;
    if (update.port && *update.port != 0) settings_.port = *update.port;
    if (update.auto_launch) settings_.auto_launch = *update.auto_launch;
    if (update.headless) settings_.headless = *update.headless;
    // Unlike host and port, an empty directory does replace the old one; the launcher then passes
    // no profile directory to Chrome.
    if (update.user_data_dir) settings_.user_data_dir = *update.user_data_dir;
    _target_ws_url.reset();
}

// Returns a copy made under the lock, so a caller gets one consistent set of values and holds no
// lock while it probes, launches or waits.
CDPToolExecutor::Settings CDPToolExecutor::settings() const {
    std::lock_guard<std::mutex> l(settings_m_);
    return settings_;
}

std::optional<int> CDPToolExecutor::managed_port() const {
    std::lock_guard<std::mutex> l(settings_m_);
    return _managed_port;
}

std::optional<std::string> CDPToolExecutor::target_ws_url() const {
    std::lock_guard<std::mutex> l(settings_m_);
    return _target_ws_url;
}

// Binding to port 0 makes the system assign a free port, and getsockname reads back which one. The
// socket is closed on return, which leaves the number for Chrome to bind.
int CDPToolExecutor::_pick_free_port() {
    const std::string host = settings().host;
    SocketCloser s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("cannot bind to " + host + ": not an IPv4 address");
    }
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    socklen_t len = sizeof address;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    return ntohs(address.sin_port);
}

// With auto launch off this is a single probe of the configured port. With it on, a managed port
// is chosen once, probed, and Chrome is started there only if nothing answers. It must succeed
// before a page target is requested, since that request goes to the port settled here.
bool CDPToolExecutor::_ensure_debugger_available(std::string* why) {
    const Settings s = settings();
    // Returns false so that a failing path can store its reason and return in one expression.
    const auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (!s.auto_launch) return hooks_.probe(s.host, s.port) || fail(CDP_UNAVAILABLE_AUTO_LAUNCH_OFF);

    std::optional<int> managed = managed_port();
    // Chosen on the first call only. Later calls find the managed port set, so the executor's own
    // Chrome answering there is not mistaken for a foreign listener. If 9222 is already taken, the
    // system assigns another number; otherwise 9222 itself is kept.
    if (!managed) {
        // Keep away from a port where something else already listens.
        int preferred = s.port;
        if (hooks_.probe(s.host, preferred)) preferred = _pick_free_port();
        managed = preferred;
        // Locked only for the assignment: _pick_free_port takes the same non-recursive mutex
        // through settings() and would deadlock if it were already held.
        std::lock_guard<std::mutex> l(settings_m_);
        _managed_port = managed;
    }
    const int port = *managed;
    // Copies the managed port into the settings, because _http_json and the check of the debugging
    // address read the port from there.
    const auto adopt = [&] {
        std::lock_guard<std::mutex> l(settings_m_);
        settings_.port = port;
    };
    if (hooks_.probe(s.host, port)) {
        adopt();
        return true;
    }
    // Auto launch is on here: asking the streamer to switch it on would send
    // them looking for a setting that is already right.
    if (!hooks_.launch(port, s.headless, s.user_data_dir)) return fail(CDP_UNAVAILABLE_NO_CHROME);
    // Probes before each pause, so a quick start costs little. The pauses add up to 40 × 0.25 = 10
    // seconds before giving up, plus whatever the probes take.
    for (int i = 0; i < LAUNCH_POLLS; ++i) {
        if (hooks_.probe(s.host, port)) {
            adopt();
            return true;
        }
        hooks_.sleep(LAUNCH_POLL_PAUSE_SEC);
    }
    return fail(CDP_UNAVAILABLE_NO_ANSWER_PREFIX + std::to_string(port) + ".");
}

// Throws for each way the exchange can fail: no answer, an HTTP error status, or a body that is
// not JSON. A returned value is therefore parsed JSON, though not necessarily an object.
Json CDPToolExecutor::_http_json(const std::string& path, const std::string& method) {
    const Settings s = settings();
    HttpRequest request;
    request.method = method;
    request.url = "http://" + s.host + ":" + std::to_string(s.port) + path;
    request.timeout_ms = HTTP_TIMEOUT_MS;
    const HttpResponse response = http_request(request);
    if (!response.answered()) throw std::runtime_error(response.error);
    if (!response.ok()) {
        throw std::runtime_error("HTTP Error " + std::to_string(response.status) + ": " + response.reason);
    }
    std::string why;
    const Json parsed = py_loads(response.body, &why);
    if (parsed.is_discarded()) throw std::runtime_error("CDP " + path + " no devolvió JSON válido: " + why);
    return parsed;
}

std::string CDPToolExecutor::_ensure_target_ws_url() {
    // The same tab serves one action after another until update_config clears the address.
    if (auto cached = target_ws_url(); cached && !cached->empty()) return *cached;
    const int port = settings().port;
    // Only a tab the executor opened itself is driven: never one of the
    // pages already open in whatever Chrome listens there (with automatic
    // launch off that may be the streamer's own browser, signed in everywhere).
    Json tab;
    try {
        // Chrome's endpoint for opening a tab expects PUT; current releases refuse GET.
        tab = _http_json("/json/new?about:blank", "PUT");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(kNoOwnTab) + e.what());
    }
    const std::string url = tab.is_object() ? usable_ws_url(tab) : std::string();
    if (url.empty()) throw std::runtime_error(std::string(kNoOwnTab) + "la respuesta no trae webSocketDebuggerUrl");
    // The address comes from whatever program answered on the port, so it is checked before it is
    // stored or connected to. A rejected one is not cached, and the next action asks for a new
    // tab.
    if (!is_local_devtools_url(url, port)) {
        log_refused(url, port);
        throw std::runtime_error("CDP devolvió una dirección de depuración fuera de 127.0.0.1:" + std::to_string(port) +
                                 ": " + url);
    }
    std::lock_guard<std::mutex> l(settings_m_);
    _target_ws_url = url;
    return url;
}

void CDPToolExecutor::_activate_browser_window() {
    if (settings().headless) return;
    if (current_platform_name() != "Darwin") return;
    try {
        QProcess osascript;
        osascript.setStandardOutputFile(QProcess::nullDevice());
        osascript.setStandardErrorFile(QProcess::nullDevice());
        osascript.start("osascript", {"-e", "tell application \"Google Chrome\" to activate"});
        // Waits without a time limit, since QProcess kills a child still running when it is
        // destroyed. The action, and the lock it holds, wait along with it.
        osascript.waitForFinished(-1);
    } catch (...) {
        // Bringing the window forward is a courtesy; it never fails the action.
    }
}

}  // namespace stelvane
