#pragma once
// The tool `client_browser`: the two gates of the browser tool (the enabled
// flag and the host allowlist) in front of the browser executor, and the
// answer built from the executor's record.
//
// The allowlist is not only asked before a navigation: the executor is given
// it as a gate for the page it drives, so every action first checks the
// page's current address, and a navigation (redirects included) or a script
// that leaves the allowed hosts is refused once it lands.
#include <functional>
#include <string>

#include "backend/tool_result.h"
#include "base/json.h"

namespace stelvane {

class CDPToolExecutor;

inline constexpr const char* URL_NOT_ALLOWED_SUFFIX = ". Añade el dominio a la allowlist en Integraciones → Navegador.";

// settings: the client's client_browser_settings record, read afresh at each use.
ToolOutcome _execute_client_browser(const std::function<Json()>& settings, CDPToolExecutor& executor,
                                    const std::string& request_id, const std::string& action, const Json& params);

}  // namespace stelvane
