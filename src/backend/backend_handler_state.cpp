#include "backend/backend_handler_state.h"

#include "app/config/config.h"
#include "base/files.h"

namespace stelvane {

namespace {

CdpExecutorConfig cdp_config_from(const Json& settings) {
    CdpExecutorConfig c;
    auto port = settings.find("cdpPort");
    if (port != settings.end() && port->is_number_integer()) c.port = port->get<int>();
    auto launch = settings.find("allowSystemChromeLaunch");
    if (launch != settings.end() && launch->is_boolean()) c.auto_launch = launch->get<bool>();
    auto show = settings.find("showBrowserWindow");
    c.headless = !(show != settings.end() && show->is_boolean() && show->get<bool>());
    c.user_data_dir = path_join(config().APP_DATA_DIR, "cdp_profile");
    return c;
}

}  // namespace

BackendHandlerState::BackendHandlerState(Json client_browser_settings, Json obs_settings)
    : conversation_sessions_path_(path_join(config().CONFIG_DIR, "conversation_sessions.json")),
      client_browser_settings_(std::move(client_browser_settings)),
      obs_settings_(std::move(obs_settings)),
      cdp_executor_config_(cdp_config_from(client_browser_settings_.get())) {}

}  // namespace stelvane
