#pragma once
// The backend client's desktop tools: the browser-automation executor the
// client keeps for its whole life, and the dispatcher of the agent's tool
// requests with its table of tool entries.
#include <memory>

#include "base/json_fwd.h"

namespace stelvane {

class CDPToolExecutor;
class ClientToolDispatcher;

class BackendDesktopTools final {
public:
    // Takes the client's normalised client-browser settings.
    explicit BackendDesktopTools(const Json& client_browser_settings);
    ~BackendDesktopTools();
    BackendDesktopTools(const BackendDesktopTools&) = delete;
    BackendDesktopTools& operator=(const BackendDesktopTools&) = delete;

    CDPToolExecutor& cdp_executor() const { return *cdp_executor_; }
    std::shared_ptr<CDPToolExecutor> shared_cdp_executor() const { return cdp_executor_; }
    ClientToolDispatcher& tools() const { return *tools_; }

private:
    std::shared_ptr<CDPToolExecutor> cdp_executor_;
    std::shared_ptr<ClientToolDispatcher> tools_;
};

}  // namespace stelvane
