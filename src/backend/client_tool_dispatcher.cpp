/*
 * Takes tool requests from the backend, runs them on a pool and sends back their outcomes.
 * _on_tool_execute wraps a request in a job with two endings, run and refuse; run goes through
 * _execute_client_tool_request, which finds the entry and calls it, and both endings answer
 * through _emit_tool_result. One mutex guards the table and the transport, and it is held only to
 * copy or replace them, never while a tool runs or an answer is sent.
 */
#include "backend/client_tool_dispatcher.h"

#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

std::shared_ptr<ClientToolDispatcher> ClientToolDispatcher::create(Transport transport,
                                                                   ToolRequestPool::Limits limits) {
    // The constructor is private, so std::make_shared cannot reach it. Creation has to go through
    // here because _on_tool_execute calls shared_from_this, which needs an owning shared_ptr.
    return std::shared_ptr<ClientToolDispatcher>(new ClientToolDispatcher(std::move(transport), std::move(limits)));
}

ClientToolDispatcher::ClientToolDispatcher(Transport transport, ToolRequestPool::Limits limits)
    : transport_(std::move(transport)), pool_(std::move(limits)) {}

void ClientToolDispatcher::set_transport(Transport transport) {
    std::lock_guard<std::mutex> l(table_m_);
    transport_ = std::move(transport);
}

ClientToolDispatcher::Transport ClientToolDispatcher::transport() const {
    std::lock_guard<std::mutex> l(table_m_);
    // Returns a copy, so the callbacks are called without the lock and may take their time.
    return transport_;
}

void ClientToolDispatcher::register_tool(const std::string& tool_name, ToolEntry entry) {
    std::lock_guard<std::mutex> l(table_m_);
    table_[tool_name] = std::move(entry);
}

bool ClientToolDispatcher::has_tool(const std::string& tool_name) const {
    // An entry registered with an empty function counts as absent, here and when a request is
    // routed.
    return static_cast<bool>(entry_for(tool_name));
}

ClientToolDispatcher::ToolEntry ClientToolDispatcher::entry_for(const std::string& tool_name) const {
    std::lock_guard<std::mutex> l(table_m_);
    const auto it = table_.find(tool_name);
    // The copy lets a running request finish with the entry it started with, even if a later
    // registration replaces it.
    return it == table_.end() ? ToolEntry() : it->second;
}

void ClientToolDispatcher::_on_tool_execute(const Json& data) {
    if (!data.is_object()) return;
    const std::string tool_name = tool_field_text(data, "toolName");
    const std::string action = tool_field_text(data, "action");
    const std::string request_id = tool_field_text(data, "requestId");
    print_line("[CLIENT_TOOL] 📥 Tool solicitada por backend: " + tool_name + " / action=" + action +
               " (requestId=" + cut_code_points(request_id, 8) + "...)");
    // The request holds this object, so it can finish whatever happens to
    // the client; nothing waits for it.
    auto self = shared_from_this();
    // Counted before posting, because the job may end, or be refused, before post returns;
    // counting afterwards could let the number drop below zero.
    ++running_;
    ToolRequestPool::Job job;
    // The payload is captured by value, since the handler's reference may be gone by the time a
    // pool thread gets to it.
    job.run = [self, data] {
        guarded("tool request worker", [&] { self->_execute_client_tool_request(data); });
        --self->running_;
    };
    // The backend waits for exactly one answer: a request that cannot run
    // is answered now. One without a request id has nothing to answer.
    job.refuse = [self, tool_name, request_id](const std::string& why) {
        log_error("[CLIENT_TOOL] No se pudo iniciar la tool %s: %s", {tool_name, why});
        if (!request_id.empty())
            self->_emit_tool_result(
                request_id,
                ToolOutcome::failure("No se pudo ejecutar la tool " + tool_name + ": " + why, "CLIENT_TOOL_BUSY"));
        --self->running_;
    };
    pool_.post(std::move(job));
}

void ClientToolDispatcher::_execute_client_tool_request(const Json& data) {
    const std::string request_id = tool_field_text(data, "requestId");
    const std::string tool_name = tool_field_text(data, "toolName");
    const std::string action = tool_field_text(data, "action");
    const auto params_it = data.is_object() ? data.find("params") : data.end();
    // Missing params, or params of another type, reach the entry as an empty object.
    const Json params =
        data.is_object() && params_it != data.end() && params_it->is_object() ? *params_it : Json::object();
    if (request_id.empty()) {
        print_line("[CLIENT_TOOL] ⚠️ Solicitud ignorada: requestId vacío");
        return;
    }
    const ToolEntry entry = entry_for(tool_name);
    if (!entry) {
        print_line("[CLIENT_TOOL] ⚠️ Tool no soportada: " + tool_name);
        _emit_tool_result(request_id, ToolOutcome::failure("Tool no soportada en cliente: " + tool_name));
        return;
    }
    ToolOutcome outcome;
    try {
        // Only the entry runs inside the try. The answer is sent after it, so a sending problem is
        // never taken for a failure of the tool.
        outcome = entry(request_id, action, params);
    } catch (...) {
        // The backend waits for exactly one answer per request: a tool that
        // fails unexpectedly still answers, with the failure's text.
        const std::string message = current_exception_message();
        log_exception("[CLIENT_TOOL] Error inesperado en %s.%s: %s", {tool_name, action, message});
        outcome = ToolOutcome::failure(message.empty() ? "Error inesperado en " + tool_name : message);
    }
    _emit_tool_result(request_id, outcome);
}

void ClientToolDispatcher::_emit_tool_result(const std::string& request_id, const ToolOutcome& outcome) const noexcept {
    guarded("tool result", [&] {
        // One copy serves the whole answer, so the connection check and the send belong to the
        // same transport even if set_transport runs in between.
        const Transport to = transport();
        // Both callbacks are tested before use, because calling an empty std::function throws.
        if (!to.connected || !to.send || !to.connected()) return;
        const Json payload = build_tool_result(request_id, outcome, local_iso_timestamp());
        std::string error;
        bool sent = false;
        // An exception from send is folded into the same path as a false result: one log entry and
        // no retry.
        try {
            sent = to.send(payload, &error);
        } catch (...) {
            error = current_exception_message();
        }
        if (!sent) log_error("[WS_CLIENT] Error enviando tool:result: %s", {error});
    });
}

}  // namespace stelvane
