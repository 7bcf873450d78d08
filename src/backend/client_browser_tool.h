#pragma once
// The tool `client_browser`: the two gates of the browser tool (the enabled
// flag and the host allowlist) in front of the browser executor, and the
// answer built from the executor's record.
//
// The allowlist is not only asked before a navigation (which must be http or
// https): the executor is given it as a gate for the tab it drives, so every
// document the tab requests (redirects, scripts, forms and frames included)
// is judged before it leaves the browser, every action first checks the
// page's current address, and an action during which a document was refused
// answers URL_NOT_ALLOWED.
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
