#pragma once
// What the island overlay takes from the program around it: its folders, the
// loopback page server, capture exclusion, the icon and the token bridge. The
// start-up fills it with the program's own (shell/island_environment.h); tests
// may replace single members.
#include <QIcon>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace stelvane {

struct BackendClientEnvironment;
class MacWindowOps;

// The running page server of the island's folder.
class IslandPageServer {
public:
    virtual ~IslandPageServer() = default;
    virtual int port() const = 0;
    virtual void shutdown() = 0;      // ends serving and waits for it
    virtual void server_close() = 0;  // frees the port
};

struct OverlayEnvironment {
    std::function<std::string()> base_path;   // read-only resources (holds dynamic_island_static)
    std::function<std::string()> config_dir;  // read-write settings
    std::function<std::string()> log_root;    // error.log and island-diagnostics.log
    // Serves the folder on the first free loopback port from 8000; throws when none is free.
    std::function<std::unique_ptr<IslandPageServer>(const std::string& folder)> start_page_server;
    std::function<void(QWidget* window, const std::string& label)> apply_content_protection;
    std::function<std::string()> app_icon_path;
    // The tray picture, live or idle; an empty icon when not given.
    std::function<QIcon(bool live)> tray_picture;
    // Whether the desktop has a system tray host; Qt's answer when not given.
    std::function<bool()> system_tray_available;
    std::function<bool()> packaged;            // the delivered build
    std::function<void()> start_token_bridge;  // throws when no port can be bound
    // The backend client's surroundings (event handlers, time limits); the
    // client's defaults when empty.
    std::function<BackendClientEnvironment()> backend_client_environment;
    // Real seconds per second of the connect sequence's retry waits (tests run the schedule scaled).
    double connect_retry_scale = 1.0;
    // Real seconds per second of the waits before the page is loaded again after its renderer ended.
    double render_reload_scale = 1.0;
    // How long the island's page load may go without progress before its
    // renderer is ended and the page loaded again; the watch's own when 0.
    int page_load_timeout_ms = 0;
    // Replaces the process by a new run of the program; returns only when that failed.
    std::function<void()> relaunch_process;
    // The AppKit calls of the island's own window and glass, and the system
    // they are for: the running system's (none off macOS) when not given.
    std::shared_ptr<MacWindowOps> mac_window_ops;
    std::string system_name;
};

}  // namespace stelvane
