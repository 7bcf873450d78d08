/*
 * Fills the overlay's table of functions with the program's own implementations. Most entries
 * forward to one function; the page server, the token bridge and the client environment also adapt
 * the result to what the overlay expects. Nothing is started while the table is built: each lambda
 * does its work when the overlay calls it.
 */
#include "shell/island_environment.h"

#include <stdexcept>

#include "app/auth/desktop_auth_server.h"
#include "backend/backend_client_core.h"
#include "backend/program_event_handlers.h"
#include "shell/app_icons.h"
#include "shell/content_protection.h"
#include "shell/error_log.h"
#include "shell/page_server.h"
#include "shell/process_environment.h"
#include "shell/relaunch.h"

namespace stelvane {

namespace {

// Puts the HTTP server behind the overlay's interface and owns it. The port is stored beside it,
// as the start function returns the two together.
class ServedIslandFolder final : public IslandPageServer {
public:
    ServedIslandFolder(std::unique_ptr<ReusingTCPServer> server, int port) : server_(std::move(server)), port_(port) {}
    // Stops serving before the member is destroyed. This also runs after an explicit shutdown(),
    // so the server may get that call twice.
    ~ServedIslandFolder() override { server_->shutdown(); }

    int port() const override { return port_; }
    void shutdown() override { server_->shutdown(); }
    void server_close() override { server_->server_close(); }

private:
    std::unique_ptr<ReusingTCPServer> server_;
    int port_;
};

}  // namespace

OverlayEnvironment make_island_environment() {
    OverlayEnvironment environment;
    environment.base_path = [] { return _base_path(); };
    environment.config_dir = [] { return _config_dir(); };
    environment.log_root = [] { return _log_root(); };
    environment.start_page_server = [](const std::string& folder) -> std::unique_ptr<IslandPageServer> {
        auto [server, port] = start_http_server(folder);
        // The server is held by a unique_ptr, so it has to be moved; from here the returned object
        // is its only owner.
        return std::make_unique<ServedIslandFolder>(std::move(server), port);
    };
    environment.apply_content_protection = [](QWidget* window, const std::string& label) {
        apply_content_protection(window, label);
    };
    environment.app_icon_path = [] { return _app_icon_path(); };
    environment.tray_picture = [](bool live) { return _get_tray_icon(live); };
    environment.packaged = [] { return process_markers().frozen; };
    environment.start_token_bridge = [] {
        std::string error;
        // The start function reports failure by returning false with a text; this turns it into an
        // exception that carries the text.
        if (!start_desktop_auth_server(DESKTOP_AUTH_DEFAULT_PORT, DESKTOP_AUTH_PORT_ATTEMPTS, &error)) {
            throw std::runtime_error(error);
        }
    };
    // The client runs the program's event handlers (a test may give its own).
    environment.backend_client_environment = [] {
        BackendClientEnvironment client;
        client.handlers = make_program_event_handlers();
        return client;
    };
    environment.relaunch_process = [] { _relaunch_process(); };
    return environment;
}

}  // namespace stelvane
