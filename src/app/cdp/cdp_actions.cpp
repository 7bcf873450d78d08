// The executor's action half: one browser action at a time, from the
// availability check over the DevTools connection to the result record.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/cdp/cdp_params.h"
#include "app/cdp/cdp_tool_executor.h"
#include "app/cdp/devtools_connection.h"
#include "app/cdp/document_request_guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "net/browser_address.h"

namespace stelvane {

namespace {

constexpr double kReadyPollSec = 0.15;
constexpr const char* kBlankPage = "about:blank";
constexpr const char* kNotAllowedSuffix = ". Añade el dominio a la allowlist en Integraciones → Navegador.";

Json failure_record(const std::string& action, const std::string& error) {
    Json record = Json::object();
    record["success"] = false;
    record["action"] = action;
    record["error"] = error;
    return record;
}

Json record(bool success, const std::string& action) {
    Json r = Json::object();
    r["success"] = success;
    r["action"] = action;
    return r;
}

std::string required(const Json& params, const char* key, const char* action) {
    const std::string value = py_strip(param_text(params, key));
    if (value.empty()) throw std::runtime_error(std::string(action) + " requiere parámetro " + key);
    return value;
}

}  // namespace

Json CDPToolExecutor::execute_action(const std::string& action, const Json& params, const PageUrlGate& gate) {
    std::lock_guard<std::mutex> hold(_lock);
    try {
        std::string unavailable;
        if (!_ensure_debugger_available(&unavailable)) return failure_record(action, unavailable);
        return _execute_action_async(action, params.is_object() && !params.empty() ? params : Json::object(), gate);
    } catch (...) {
        return failure_record(action, current_exception_message());
    }
}

Json CDPToolExecutor::_send_command(DevToolsConnection& ws, const std::string& method, const Json& params) {
    return ws.send_command(method, params);
}

Json CDPToolExecutor::_js_eval(DevToolsConnection& ws, const std::string& expression) {
    return ws.js_eval(expression);
}

void CDPToolExecutor::_wait_ready_state(DevToolsConnection& ws, double timeout_sec) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout_sec) {
        const Json state = _js_eval(ws, "document.readyState");
        if (state == "interactive" || state == "complete") return;
        hooks_.sleep(kReadyPollSec);
    }
    throw std::runtime_error("Timeout esperando document.readyState");
}

void CDPToolExecutor::pause_ms(std::int64_t ms) {
    if (ms <= 0) return;
    if (guard_) {
        guard_->wait_for_refusal(ms);
        return;
    }
    hooks_.sleep(static_cast<double>(ms) / 1000.0);
}

void CDPToolExecutor::guard_documents(const std::string& target, const PageUrlGate& gate) {
    if (guard_ && guard_->target() == target && guard_->watching()) {
        guard_->set_gate(gate);
        return;
    }
    if (guard_) {
        // Its tab (forgotten by a change of settings) is closed, not left
        // running unwatched; what the guard refused until then is still to
        // be answered for.
        guard_->close_tab();
        for (std::string& url : guard_->take_refused()) refused_documents_.push_back(std::move(url));
    }
    guard_.reset();
    guard_ = std::make_unique<DocumentRequestGuard>(target, gate);
}

std::string CDPToolExecutor::take_refused_document() {
    if (guard_) {
        for (std::string& url : guard_->take_refused()) refused_documents_.push_back(std::move(url));
    }
    std::string first = refused_documents_.empty() ? std::string() : refused_documents_.front();
    refused_documents_.clear();
    return first;
}

Json CDPToolExecutor::navigate(DevToolsConnection& ws, const std::string& action, const Json& params,
                               std::int64_t wait_ms) {
    const std::string given = required(params, "url", "navigate");
    // The browser gets the address exactly as the allowlist read it.
    const BrowserAddress address = read_browser_address(given);
    if (!is_web_address(address)) {
        log_warning("[CLIENT_TOOL] Dirección que no es http ni https: %s", {given});
        Json r = failure_record(action, "URL no permitida: " + given + kNotAllowedSuffix);
        r["code"] = "URL_NOT_ALLOWED";
        r["url"] = given;
        return r;
    }
    _send_command(ws, "Page.navigate", Json{{"url", address.text}});
    if (!settings().headless) {
        try {
            _send_command(ws, "Page.bringToFront");
        } catch (...) {
            // A page that cannot come to the front still navigated.
        }
        _activate_browser_window();
    }
    _wait_ready_state(ws);
    pause_ms(wait_ms);
    const Json title = _js_eval(ws, "document.title");
    const Json href = _js_eval(ws, "location.href");
    const Settings s = settings();
    Json r = record(true, action);
    r["title"] = title;
    r["url"] = href;
    r["cdpPort"] = s.port;
    r["headless"] = s.headless;
    return r;
}

Json CDPToolExecutor::refuse_page_if_not_allowed(DevToolsConnection& ws, const std::string& action,
                                                 const PageUrlGate& gate) {
    if (!gate) return Json();
    const Json href = _js_eval(ws, "location.href");
    const std::string url = href.is_string() ? href.get<std::string>() : std::string();
    // Looked at after the address: a document the guard refused is on its
    // list before the browser hears the answer, so an error page the refusal
    // left is always told by the address that was refused.
    if (const std::string refused = take_refused_document(); !refused.empty()) return refusal(ws, action, refused);
    // The blank tab the executor opened is its own starting point.
    if (url == kBlankPage || (!url.empty() && gate(url))) return Json();
    return refusal(ws, action, url);
}

Json CDPToolExecutor::refusal(DevToolsConnection& ws, const std::string& action, const std::string& url) {
    try {
        _send_command(ws, "Page.navigate", Json{{"url", kBlankPage}});
    } catch (...) {
        // The refusal stands whether or not the page could be left.
    }
    log_warning("[CLIENT_TOOL] Página fuera de la allowlist: %s", {url});
    Json r = failure_record(action, "URL no permitida: " + url + kNotAllowedSuffix);
    r["code"] = "URL_NOT_ALLOWED";
    r["url"] = url;
    return r;
}

Json CDPToolExecutor::_execute_action_async(const std::string& action, const Json& params, const PageUrlGate& gate) {
    const std::string target = _ensure_target_ws_url();
    const std::int64_t wait_ms = read_wait_ms(params);
    if (gate) guard_documents(target, gate);
    DevToolsConnection ws(_next_id);
    ws.open(target);
    try {
        _send_command(ws, "Page.enable");
        _send_command(ws, "Runtime.enable");
        _send_command(ws, "DOM.enable");
        return run_action(ws, action, params, wait_ms, gate);
    } catch (...) {
        // A command fails when the page it waited on is replaced; when the
        // guard refused a document meanwhile, that is its error page, and the
        // refusal is the answer (recorded before the browser heard it, so
        // it is already there).
        if (gate) {
            if (const std::string refused = take_refused_document(); !refused.empty()) {
                return refusal(ws, action, refused);
            }
        }
        throw;
    }
}

Json CDPToolExecutor::run_action(DevToolsConnection& ws, const std::string& action, const Json& params,
                                 std::int64_t wait_ms, const PageUrlGate& gate) {
    // Whatever put the page where it is (a redirect, a script of the page or
    // of an earlier action), nothing is done on a page outside the allowlist.
    if (Json refused = refuse_page_if_not_allowed(ws, action, gate); !refused.is_null()) return refused;
    // An action that may have moved the page is judged again where it landed.
    const auto landed = [&](Json result) {
        Json refused = refuse_page_if_not_allowed(ws, action, gate);
        return refused.is_null() ? result : refused;
    };

    if (action == "navigate") return landed(navigate(ws, action, params, wait_ms));
    if (action == "evaluate_js") {
        const std::string script = required(params, "javascript", "evaluate_js");
        Json r = record(true, action);
        r["result"] = _js_eval(ws, script);
        return landed(r);
    }
    if (action == "get_text") {
        const std::string selector = required(params, "selector", "get_text");
        Json r = record(true, action);
        r["selector"] = selector;
        r["text"] = _js_eval(ws, get_text_script(selector));
        return r;
    }
    if (action == "click" || action == "type_text") {
        const std::string selector = required(params, "selector", action.c_str());
        const Json done = action == "click" ? _js_eval(ws, click_script(selector))
                                            : _js_eval(ws, type_text_script(selector, param_text(params, "text")));
        pause_ms(wait_ms);
        Json r = record(py_truthy(done), action);
        r["selector"] = selector;
        return landed(r);
    }
    if (action == "screenshot") {
        const Json shot = _send_command(ws, "Page.captureScreenshot", Json{{"format", "png"}, {"fromSurface", true}});
        Json r = record(true, action);
        r["format"] = "png";
        const auto data = shot.is_object() ? shot.find("data") : shot.end();
        r["dataBase64"] = shot.is_object() && data != shot.end() ? *data : Json();
        return r;
    }
    throw std::runtime_error("Acción CDP no soportada: " + action);
}

}  // namespace stelvane
