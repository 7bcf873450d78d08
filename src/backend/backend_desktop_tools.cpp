/*
 * Builds the browser executor from the client's settings and a tool dispatcher holding the
 * jina_reader entry. Settings that are not an object are treated as empty, so construction
 * continues on the defaults below.
 */
#include "backend/backend_desktop_tools.h"

#include "app/cdp/cdp_tool_executor.h"
#include "app/config/config.h"
#include "backend/client_tool_dispatcher.h"
#include "backend/jina_reader_tool.h"
#include "base/files.h"
#include "base/json.h"

namespace stelvane {

namespace {

std::shared_ptr<CDPToolExecutor> executor_for(const Json& settings) {
    int port = 9222;
    // A port that is missing or not an integer, such as the string "9333", leaves 9222 in place.
    if (auto it = settings.find("cdpPort"); it != settings.end() && it->is_number_integer()) port = it->get<int>();
    const auto flag = [&](const char* key) {
        const auto it = settings.find(key);
        // A missing or non-boolean flag counts as false. Because showBrowserWindow is negated in
        // the call below, its absence passes true there.
        return it != settings.end() && it->is_boolean() && it->get<bool>();
    };
    return std::make_shared<CDPToolExecutor>("127.0.0.1", port, flag("allowSystemChromeLaunch"),
                                             !flag("showBrowserWindow"),
                                             path_join(config().APP_DATA_DIR, "cdp_profile"));
}

}  // namespace

BackendDesktopTools::BackendDesktopTools(const Json& client_browser_settings)
    : cdp_executor_(executor_for(client_browser_settings.is_object() ? client_browser_settings : Json::object())),
      tools_(ClientToolDispatcher::create({})) {
    tools_->register_tool("jina_reader", make_jina_reader_tool());
}

BackendDesktopTools::~BackendDesktopTools() = default;

}  // namespace stelvane
