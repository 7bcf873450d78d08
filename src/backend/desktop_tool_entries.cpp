/*
 * Connects three tool names to the functions that carry them out. Each entry turns its weak
 * pointer into an owning one for the length of the request, then reads the state it needs from the
 * core at that moment, not at registration.
 */
#include "backend/desktop_tool_entries.h"

#include <stdexcept>

#include "backend/backend_client_core.h"
#include "backend/client_browser_tool.h"
#include "backend/client_tool_dispatcher.h"
#include "backend/obs_relay.h"
#include "backend/obs_widget_tool.h"
#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

std::shared_ptr<BackendClientCore> lock_core(const std::weak_ptr<BackendClientCore>& weak) {
    auto core = weak.lock();
    // The dispatcher catches this and sends its text as the answer.
    if (!core) throw std::runtime_error("el cliente ya no existe");
    return core;
}

}  // namespace

void register_desktop_tool_entries(ClientToolDispatcher& tools, const std::weak_ptr<BackendClientCore>& weak) {
    // The capture is weak so that the dispatcher's table does not keep the core alive.
    tools.register_tool("obs", [weak](const std::string& id, const std::string& action, const Json& params) {
        auto core = lock_core(weak);
        return _execute_obs_request(core->handler_state(), ObsRelayOptions{}, id, action, params);
    });
    tools.register_tool("obs_widget", [weak](const std::string& id, const std::string& action, const Json& params) {
        auto core = lock_core(weak);
        const bool enabled = py_truthy(core->handler_state().obs_settings().value("enabled", Json(false)));
        return _execute_obs_widget(ObsWidgetOptions{}, enabled, id, action, params);
    });
    tools.register_tool("client_browser", [weak](const std::string& id, const std::string& action, const Json& params) {
        auto core = lock_core(weak);
        BackendHandlerState& state = core->handler_state();
        // The getter refers to state owned by the core, which the local `core` keeps alive until
        // the call returns.
        return _execute_client_browser([&state] { return state.client_browser_settings(); },
                                       core->desktop_tools().cdp_executor(), id, action, params);
    });
}

}  // namespace stelvane
