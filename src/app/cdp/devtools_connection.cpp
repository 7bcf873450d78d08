/*
 * Turns blocking request and reply calls into traffic over one WebSocket. open() must succeed
 * before send_command(), which numbers a message, sends it and reads until its own reply turns up;
 * js_eval() builds on that and unpacks the evaluation result. Failures travel as
 * std::runtime_error, and destruction closes the socket.
 */
#include "app/cdp/devtools_connection.h"

#include <stdexcept>

#include "base/py_json.h"
#include "base/py_values.h"
#include "net/websocket_client.h"

namespace stelvane {

namespace {

WebSocketClient::Options devtools_options() {
    WebSocketClient::Options o;
    o.open_timeout_ms = DevToolsConnection::OPEN_TIMEOUT_MS;
    o.close_timeout_ms = DevToolsConnection::CLOSE_TIMEOUT_MS;
    o.max_message_bytes = DevToolsConnection::MAX_MESSAGE_BYTES;
    return o;
}

}  // namespace

DevToolsConnection::DevToolsConnection(std::atomic<std::int64_t>& next_id, int message_wait_ms)
    : next_id_(next_id),
      message_wait_ms_(message_wait_ms),
      ws_(std::make_unique<WebSocketClient>(devtools_options())) {}

DevToolsConnection::~DevToolsConnection() {
    close();
}

void DevToolsConnection::open(const std::string& ws_url) {
    std::string error;
    if (!ws_->open(ws_url, &error)) throw std::runtime_error(error);
}

void DevToolsConnection::close() {
    ws_->close();
}

Json DevToolsConnection::send_command(const std::string& method, const Json& params) {
    // The id is used up even if sending fails, so no later command sharing the counter can be
    // mistaken for this one.
    const std::int64_t id = next_id_.fetch_add(1);
    Json message = Json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = params.is_object() && !params.empty() ? params : Json::object();
    std::string error;
    // Invalid UTF-8 in a script or parameter becomes the replacement character; the default
    // handler would make dump() throw instead.
    if (!ws_->send_text(message.dump(-1, ' ', false, Json::error_handler_t::replace), &error)) {
        throw std::runtime_error(error);
    }
    std::string text;
    for (;;) {
        const auto got = ws_->receive(text, message_wait_ms_, &error);
        if (got == WebSocketClient::Receive::Timeout) throw std::runtime_error("");
        if (got != WebSocketClient::Receive::Message) throw std::runtime_error(error);
        std::string why;
        const Json reply = py_loads(text, &why);
        if (reply.is_discarded()) throw std::runtime_error("Mensaje CDP inválido: " + why);
        if (!reply.is_object()) throw std::runtime_error("Mensaje CDP inválido: no es un objeto JSON");
        const auto reply_id = reply.find("id");
        // If command 7 timed out, its late reply may arrive while command 8 waits; the differing
        // id drops it here. Protocol events have no id and are dropped too.
        if (reply_id == reply.end() || !reply_id->is_number() || *reply_id != id) continue;
        if (const auto err = reply.find("error"); err != reply.end()) {
            throw std::runtime_error(method + " error: " + py_str(*err));
        }
        const auto result = reply.find("result");
        return result == reply.end() ? Json::object() : *result;
    }
}

Json DevToolsConnection::js_eval(const std::string& expression) {
    const Json result = send_command("Runtime.evaluate",
                                     Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    // send_command() has already removed the outer result, so this one is the remote object:
    // {"type":"number","value":3} gives 3, while undefined carries no value and gives null.
    const auto inner = result.is_object() ? result.find("result") : result.end();
    if (!result.is_object() || inner == result.end() || !inner->is_object()) return Json();
    const auto value = inner->find("value");
    return value == inner->end() ? Json() : *value;
}

}  // namespace stelvane
