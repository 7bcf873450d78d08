/*
 * Probes a debugging port with a plain TCP connect, and finds, configures and starts an installed
 * Chrome. A launch takes the first existing candidate path, prepares the profile directory when
 * one is given, builds the command line and detaches the process. Success means only that the
 * process started, so the caller must keep probing until the port answers. Launch problems such as
 * no browser found come back as false, whereas the probe throws on a port out of range or a host
 * it cannot resolve.
 */
#include "app/cdp/chrome_launcher.h"

// POSIX sockets for the port probe and the free-port bind on loopback: this
// port runs on Linux and macOS; a Windows build takes them from Winsock.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/cdp/socket_closer.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/system_names.h"

namespace stelvane {

namespace {

// The separator is a parameter so that Windows paths can be built on any system. One already
// ending the root is not doubled, and an empty root gets none in front.
std::string join_path(const std::string& root, const std::vector<std::string>& parts, char sep) {
    std::string out = root;
    for (const auto& p : parts) {
        if (!out.empty() && out.back() != sep) out += sep;
        out += p;
    }
    return out;
}

}  // namespace

// True means that something accepted a TCP connection, not that it is Chrome. A refused or
// timed-out connection is false.
bool _is_port_open(const std::string& host, int port, double timeout_sec) {
    // Checked before the cast to 16 bits below, where 65536 would wrap to 0.
    if (port < 0 || port > 65535) throw std::runtime_error("port must be 0-65535.");
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast of the result to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
        throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
    }
    // Copied by value because the list it points into is freed next.
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    // Non-blocking, so that connect returns at once and poll can enforce the timeout.
    SocketCloser s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    // EINPROGRESS means the connection is still being made; other errors, such as a refusal,
    // settle the answer now.
    if (errno != EINPROGRESS) return false;
    pollfd p{s.fd, POLLOUT, 0};
    // Seconds become whole milliseconds, 0.5 giving 500. Zero is a timeout and a negative result
    // an error; both count as closed.
    if (::poll(&p, 1, static_cast<int>(timeout_sec * 1000)) <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    // A socket also becomes writable when its connection fails, so SO_ERROR has to tell the two
    // apart.
    return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool is_chrome_debugging_available(const std::string& host, int port) {
    return _is_port_open(host, port, PROBE_TIMEOUT_SEC);
}

std::string current_platform_name() {
    return operating_system_name();
}

// The order is the order of preference, since the first existing path wins. A platform name other
// than Darwin or Windows gets the Linux paths.
std::vector<std::string> chrome_candidates(const std::string& platform_name, const EnvLookup& env,
                                           const std::string& home) {
    if (platform_name == "Darwin") {
        return {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                join_path(home, {"Applications/Google Chrome.app/Contents/MacOS/Google Chrome"}, '/')};
    }
    if (platform_name == "Windows") {
        const std::pair<const char*, const char*> roots[] = {
            {"PROGRAMFILES", "C:\\Program Files"},
            {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
            {"LOCALAPPDATA", ""},
        };
        std::vector<std::string> out;
        for (const auto& [name, fallback] : roots) {
            const auto value = env ? env(name) : std::nullopt;
            // The fallback applies only when the variable is unset. One that is set but empty is
            // skipped below, as is LOCALAPPDATA when unset, its fallback being empty.
            const std::string root = value ? *value : std::string(fallback);
            if (root.empty()) continue;
            out.push_back(join_path(root, {"Google", "Chrome", "Application", "chrome.exe"}, '\\'));
        }
        return out;
    }
    return {"/usr/bin/google-chrome", "/usr/bin/chromium-browser", "/usr/bin/chromium"};
}

std::optional<std::string> first_existing_path(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        std::error_code ec;
        // The error_code overload does not throw on a path that cannot be examined; it counts as
        // absent and the search goes on.
        if (std::filesystem::exists(c, ec)) return c;
    }
    return std::nullopt;
}

std::optional<std::string> find_chrome_path() {
    const EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const char* home = std::getenv("HOME");
    return first_existing_path(chrome_candidates(current_platform_name(), env, home ? home : ""));
}

// The first element is the program itself, which launch_chrome_at skips when it fills the argument
// list. The last is the page to open, not a flag.
std::vector<std::string> chrome_command_line(const std::string& chrome_path, int port, bool headless,
                                             const std::optional<std::string>& user_data_dir) {
    std::vector<std::string> args = {chrome_path, "--remote-debugging-port=" + std::to_string(port)};
    if (user_data_dir && !user_data_dir->empty()) args.push_back("--user-data-dir=" + *user_data_dir);
    if (headless) {
        args.push_back("--headless=new");
        args.push_back("--disable-gpu");
    }
    for (const char* flag :
         {"--disable-background-networking", "--disable-background-timer-throttling", "--disable-breakpad",
          "--disable-client-side-phishing-detection", "--disable-default-apps", "--disable-dev-shm-usage",
          "--disable-extensions", "--disable-sync", "--metrics-recording-only", "--no-first-run",
          "--no-default-browser-check", "--new-window", "about:blank"}) {
        args.emplace_back(flag);
    }
    return args;
}

// Has to run before Chrome starts, because a running Chrome keeps its preferences in memory and
// writes them back over the file. A failure is only logged and the launch continues.
void turn_off_network_prediction(const std::string& user_data_dir) {
    const std::string dir = path_join(user_data_dir, "Default");
    const std::string path = path_join(dir, "Preferences");
    Json prefs = Json::object();
    if (const auto text = read_file(path)) {
        // Parsing without exceptions yields a discarded value on bad JSON. That, or a top level
        // that is not an object, is replaced by an empty object; otherwise the profile's other
        // preferences are kept.
        prefs = Json::parse(*text, nullptr, false);
        if (!prefs.is_object()) prefs = Json::object();
    }
    if (!prefs["net"].is_object()) prefs["net"] = Json::object();
    // Already set: the file is left untouched.
    if (prefs["net"].value("network_prediction_options", Json()) == 2) return;
    prefs["net"]["network_prediction_options"] = 2;
    std::string error;
    // The directory comes first, as a new profile has no Default folder yet; if it cannot be made,
    // the write is not tried.
    if (!make_dirs(dir, &error) || !write_file_atomic(path, prefs.dump(), &error)) {
        log_warning("[CDP] No se pudo desactivar la predicción de red del perfil: %s", {error});
    }
}

bool launch_chrome_at(const std::string& chrome_path, int port, bool headless,
                      const std::optional<std::string>& user_data_dir) {
    // Without a directory both steps are skipped and Chrome uses its default profile. If the
    // directory cannot be made private, Chrome is not started at all.
    if (user_data_dir && !user_data_dir->empty()) {
        // Cookies and history of the agent's browsing: the user's alone.
        if (!make_private_dirs(*user_data_dir)) return false;
        // Chrome would otherwise open connections of its own accord, a
        // preconnect to wherever a page is about to go included, before the
        // executor's allowlist can refuse the document.
        turn_off_network_prediction(*user_data_dir);
    }
    const auto args = chrome_command_line(chrome_path, port, headless, user_data_dir);
    QStringList arguments;
    for (std::size_t i = 1; i < args.size(); ++i) arguments << QString::fromStdString(args[i]);
    try {
        // No shell: the program and its arguments go to exec as they are.
        // The browser is detached (its own session) and outlives the program.
        QProcess process;
        process.setProgram(QString::fromStdString(chrome_path));
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    } catch (...) {
        return false;
    }
}

bool launch_chrome_with_debugging(int port, bool headless, const std::optional<std::string>& user_data_dir) {
    const auto path = find_chrome_path();
    if (!path) return false;
    return launch_chrome_at(*path, port, headless, user_data_dir);
}

}  // namespace stelvane
