#include "app/cdp/document_request_guard.h"

#include <chrono>
#include <stdexcept>

#include "base/log.h"
#include "base/py_json.h"
#include "net/websocket_client.h"

namespace stelvane {

namespace {

WebSocketClient::Options guard_socket_options() {
    WebSocketClient::Options o;
    o.open_timeout_ms = 10000;
    o.close_timeout_ms = 2000;
    o.max_message_bytes = 20000000;
    return o;
}

Json document_patterns() {
    // Sub-frames are documents too; redirects pause again at their new address.
    return Json{{"patterns",
                 Json::array({Json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}};
}

Json parsed_message(const std::string& text) {
    std::string why;
    const Json message = py_loads(text, &why);
    return message.is_object() ? message : Json();
}

std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json params_of(const Json& message) {
    const auto it = message.find("params");
    return it != message.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

DocumentRequestGuard::DocumentRequestGuard(const std::string& ws_url, Gate gate)
    : target_(ws_url), ws_(std::make_unique<WebSocketClient>(guard_socket_options())), gate_(std::move(gate)) {
    std::string error;
    if (!ws_->open(ws_url, &error)) throw std::runtime_error("CDP Fetch: " + error);
    const std::int64_t enable_id = next_id_;
    send("Fetch.enable", document_patterns());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENABLE_WAIT_MS);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string text;
        const auto got = left.count() > 0 ? ws_->receive(text, static_cast<int>(left.count()), &error)
                                          : WebSocketClient::Receive::Timeout;
        if (got == WebSocketClient::Receive::Timeout) throw std::runtime_error("CDP Fetch.enable: sin respuesta");
        if (got != WebSocketClient::Receive::Message) throw std::runtime_error("CDP Fetch.enable: " + error);
        const Json message = parsed_message(text);
        if (message.is_null()) continue;
        if (text_member(message, "method") == "Fetch.requestPaused") {
            answer_paused(params_of(message));
            continue;
        }
        const auto id = message.find("id");
        if (id == message.end() || !id->is_number() || *id != enable_id) continue;
        if (const auto err = message.find("error"); err != message.end()) {
            throw std::runtime_error("Fetch.enable error: " + err->dump());
        }
        break;
    }
    thread_ = std::thread([this] { run(); });
}

DocumentRequestGuard::~DocumentRequestGuard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ws_->close();
}

void DocumentRequestGuard::set_gate(Gate gate) {
    std::lock_guard<std::mutex> l(m_);
    gate_ = std::move(gate);
}

std::vector<std::string> DocumentRequestGuard::take_refused() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    out.swap(refused_);
    return out;
}

bool DocumentRequestGuard::wait_for_refusal(std::int64_t ms) {
    std::unique_lock<std::mutex> l(m_);
    return refused_cv_.wait_for(l, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return !refused_.empty(); });
}

void DocumentRequestGuard::send(const std::string& method, const Json& params) {
    Json message = Json::object();
    message["id"] = next_id_++;
    message["method"] = method;
    message["params"] = params;
    std::string error;
    if (!ws_->send_text(message.dump(-1, ' ', false, Json::error_handler_t::replace), &error)) {
        log_warning("[CDP] %s no llegó al navegador: %s", {method, error});
    }
}

void DocumentRequestGuard::answer_paused(const Json& params) {
    const std::string id = text_member(params, "requestId");
    if (id.empty()) return;
    const auto request = params.find("request");
    const std::string url = request != params.end() ? text_member(*request, "url") : std::string();
    bool allowed = false;
    {
        std::lock_guard<std::mutex> l(m_);
        allowed = gate_ && !url.empty() && gate_(url);
        // Kept before the browser hears the answer, so that whatever the
        // failed request makes the page do next, the refusal is already there.
        if (!allowed) refused_.push_back(url);
    }
    if (allowed) {
        send("Fetch.continueRequest", Json{{"requestId", id}});
        return;
    }
    refused_cv_.notify_all();
    log_warning("[CDP] Documento bloqueado antes de salir del navegador (fuera de la allowlist): %s", {url});
    send("Fetch.failRequest", Json{{"requestId", id}, {"errorReason", "BlockedByClient"}});
}

void DocumentRequestGuard::run() {
    std::string text;
    std::string error;
    while (!stop_) {
        const auto got = ws_->receive(text, POLL_MS, &error);
        if (got == WebSocketClient::Receive::Timeout) continue;
        if (got != WebSocketClient::Receive::Message) {
            if (!stop_) log_warning("[CDP] La vigilancia de la pestaña terminó: %s", {error});
            break;
        }
        const Json message = parsed_message(text);
        if (message.is_null() || text_member(message, "method") != "Fetch.requestPaused") continue;
        answer_paused(params_of(message));
    }
    watching_ = false;
}

}  // namespace stelvane
