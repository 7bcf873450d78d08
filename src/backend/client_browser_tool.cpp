/*
 * Carries one browser action from request to answer. The enabled flag is checked first, then the
 * target of a navigation, and only then does the executor run the action with a gate built from
 * the same allowlist. The executor's record is finally turned into a success or a failure.
 * Settings are fetched again at each step, so a change made between two steps counts from the next
 * one on.
 */
#include "backend/client_browser_tool.h"

#include "app/cdp/cdp_params.h"
#include "app/cdp/cdp_tool_executor.h"
#include "backend/client_browser_settings.h"
#include "backend/obs_relay.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// A missing or malformed list becomes an empty one, which refuses every address, rather than the
// default hosts.
Json allowlist_of(const Json& settings) {
    const auto it = settings.is_object() ? settings.find("browserUrlAllowlist") : settings.end();
    return settings.is_object() && it != settings.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

ToolOutcome _execute_client_browser(const std::function<Json()>& settings, CDPToolExecutor& executor,
                                    const std::string& /*request_id*/, const std::string& action, const Json& params) {
    const Json current = settings();
    // Only a JSON true opens the tool; a missing flag, or a record that is not an object, leaves
    // it closed.
    if (!(current.is_object() && current.value("enabled", Json(false)) == true)) {
        print_line("[CLIENT_TOOL] ⚠️ client_browser deshabilitado en este cliente");
        return ToolOutcome::failure("No hay permiso para ejecutar client_browser en este cliente.",
                                    "CLIENT_BROWSER_DISABLED");
    }
    if (action == "navigate") {
        const std::string url = py_strip(param_text(params, "url"));
        // An empty url is not refused here: it goes on to the executor with the other parameters.
        if (!url.empty() && !is_web_address_allowed(url, allowlist_of(settings()))) {
            print_line("[CLIENT_TOOL] ⚠️ URL bloqueada por allowlist: " + url);
            return ToolOutcome::failure("URL no permitida: " + url + URL_NOT_ALLOWED_SUFFIX, "URL_NOT_ALLOWED");
        }
    }
    // Typed text and scripts may carry passwords: the console shows the keys only.
    print_line("[CLIENT_TOOL] 🔧 Ejecutando client_browser." + action + " (params=" + redacted_request_data(params) +
               ")");
    // The tab is judged by the allowlist in force when the action starts; the
    // executor keeps the gate until the next action, so it holds a copy.
    const PageUrlGate gate = [allowlist = allowlist_of(settings())](const std::string& page_url) {
        return is_web_address_allowed(page_url, allowlist);
    };
    const Json record = executor.execute_action(action, params, gate);
    const auto success = record.is_object() ? record.find("success") : record.end();
    // Success needs an explicit true in the record; anything else, a record that is not an object
    // included, is answered as a failure.
    if (record.is_object() && success != record.end() && *success == true) {
        print_line("[CLIENT_TOOL] ✅ client_browser." + action + " completado correctamente");
        return ToolOutcome::ok(record);
    }
    const auto error = record.is_object() ? record.find("error") : record.end();
    const Json message = record.is_object() && error != record.end() ? *error : Json("Error ejecutando acción CDP");
    log_error("[CLIENT_TOOL] client_browser.%s falló: %s", {action, message});
    const auto code = record.is_object() ? record.find("code") : record.end();
    // The whole record travels with the failure, so details beyond the message are not lost. The
    // code is null when the executor gave none.
    return ToolOutcome::failure(message, record.is_object() && code != record.end() ? *code : Json(), record);
}

}  // namespace stelvane
