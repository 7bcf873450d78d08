/*
 * Holds document requests of a browser tab until a gate function has judged them, then continues
 * or fails them. The constructor sends the two root commands and reads the connection itself until
 * both are answered; after that the thread in run() does the reading and sending. Incoming
 * messages pass through handle(), which matches replies to pending_ and so drives each new frame
 * from interception to attachment to resumption. Other threads reach the gate and the refusals
 * under m_, and ask for closing through an atomic flag.
 */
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

// Every frame that gets a renderer of its own is attached paused, and so are
// the frames below it (each attached frame is asked the same).
Json auto_attach() {
    return Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

// Workers and worklets load no documents and hold no frames: they only need to run.
bool holds_no_documents(const std::string& type) {
    // Compares endings, so "service_worker" and "shared_worker" match as well as "worker". An
    // empty type does not match and is treated as a frame.
    const auto ends_with = [&](const std::string& tail) {
        return type.size() >= tail.size() && type.compare(type.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with("worker") || ends_with("worklet");
}

// The tab's id: the last segment of its debugger address.
std::string target_id_of(const std::string& ws_url) {
    // An address ending in /devtools/page/AB12 gives AB12; one without a slash gives an empty id.
    const auto slash = ws_url.rfind('/');
    return slash == std::string::npos ? std::string() : ws_url.substr(slash + 1);
}

}  // namespace

DocumentRequestGuard::DocumentRequestGuard(const std::string& ws_url, Gate gate)
    : target_(ws_url),
      target_id_(target_id_of(ws_url)),
      ws_(std::make_unique<WebSocketClient>(guard_socket_options())),
      gate_(std::move(gate)) {
    std::string error;
    if (!ws_->open(ws_url, &error)) throw std::runtime_error("CDP Fetch: " + error);
    send("Fetch.enable", document_patterns(), {}, Step::RootFetch);
    send("Target.setAutoAttach", auto_attach(), {}, Step::RootAttach);
    // One deadline covers both replies: if events use up 4 of the 10 seconds, 6 remain, so a busy
    // page cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENABLE_WAIT_MS);
    while (!root_fetch_.answered || !root_attach_.answered) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string text;
        const auto got = left.count() > 0 ? ws_->receive(text, static_cast<int>(left.count()), &error)
                                          : WebSocketClient::Receive::Timeout;
        const char* waiting_for = root_fetch_.answered ? "Target.setAutoAttach" : "Fetch.enable";
        if (got == WebSocketClient::Receive::Timeout) {
            throw std::runtime_error(std::string("CDP ") + waiting_for + ": sin respuesta");
        }
        if (got != WebSocketClient::Receive::Message) {
            throw std::runtime_error(std::string("CDP ") + waiting_for + ": " + error);
        }
        const Json message = parsed_message(text);
        // Requests may already be paused before both replies are in; they are judged here by the
        // gate given to the constructor.
        if (!message.is_null()) handle(message);
    }
    if (!root_fetch_.error.empty()) throw std::runtime_error("Fetch.enable error: " + root_fetch_.error);
    if (!root_attach_.error.empty()) throw std::runtime_error("Target.setAutoAttach error: " + root_attach_.error);
    // Started last, because from here on the thread owns next_id_, pending_ and the socket reads.
    // An exception thrown after it started would destroy a joinable std::thread and end the
    // program.
    thread_ = std::thread([this] { run(); });
}

// The tab goes first, while the thread still answers its paused requests. Then stop_ ends the
// loop, at the latest after the current receive and message, and the join keeps the socket open
// until the thread no longer uses it.
DocumentRequestGuard::~DocumentRequestGuard() {
    close_tab();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ws_->close();
}

void DocumentRequestGuard::set_gate(Gate gate) {
    std::lock_guard<std::mutex> l(m_);
    gate_ = std::move(gate);
}

void DocumentRequestGuard::close_tab() {
    if (!thread_.joinable() || !watching_.load()) return;
    // Only a flag is set, since next_id_ and pending_ have no lock; run() sends the command on its
    // next turn. Repeated calls send nothing more but wait again while the tab is still there.
    close_wanted_ = true;
    std::unique_lock<std::mutex> l(watching_m_);
    if (!watching_cv_.wait_for(l, std::chrono::milliseconds(CLOSE_WAIT_MS), [this] { return !watching_.load(); })) {
        log_warning("[CDP] La pestaña del navegador no se cerró a tiempo: %s", {target_});
    }
}

std::vector<std::string> DocumentRequestGuard::take_refused() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    out.swap(refused_);
    return out;
}

bool DocumentRequestGuard::wait_for_refusal(std::int64_t ms) {
    std::unique_lock<std::mutex> l(m_);
    // A zero or negative wait only looks at the present state. The predicate also catches refusals
    // stored before the call, and nothing is removed.
    return refused_cv_.wait_for(l, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return !refused_.empty(); });
}

std::int64_t DocumentRequestGuard::send(const std::string& method, const Json& params, const std::string& session,
                                        std::optional<Step> step) {
    const std::int64_t id = next_id_++;
    Json message = Json::object();
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    if (!session.empty()) message["sessionId"] = session;
    // Ids are unique across the tab and its frames, so the id alone finds the entry; the session
    // is kept for the follow-up command.
    if (step) pending_[id] = Pending{*step, session};
    std::string error;
    if (!ws_->send_text(message.dump(-1, ' ', false, Json::error_handler_t::replace), &error)) {
        log_warning("[CDP] %s no llegó al navegador: %s", {method, error});
    }
    return id;
}

void DocumentRequestGuard::handle(const Json& message) {
    const std::string session = text_member(message, "sessionId");
    if (const auto id = message.find("id"); id != message.end()) {
        if (!id->is_number_integer()) return;
        const auto it = pending_.find(id->get<std::int64_t>());
        // Fetch.continueRequest and Fetch.failRequest are sent without a step, so their replies
        // have no entry and are dropped here.
        if (it == pending_.end()) return;
        // Copied because erase() invalidates the iterator, and on_reply() may add entries through
        // send().
        const Pending pending = it->second;
        pending_.erase(it);
        on_reply(pending, message);
        return;
    }
    const std::string method = text_member(message, "method");
    if (method == "Fetch.requestPaused") {
        answer_paused(params_of(message), session);
    } else if (method == "Target.attachedToTarget") {
        on_attached(params_of(message));
    }
}

void DocumentRequestGuard::on_reply(const Pending& pending, const Json& message) {
    const auto err = message.find("error");
    // The dumped error is never empty, not even for a JSON null, so an empty text reliably means
    // success.
    const std::string error = err == message.end() ? std::string() : err->dump();
    switch (pending.step) {
        case Step::RootFetch:
            root_fetch_ = RootReply{true, error};
            return;
        case Step::RootAttach:
            root_attach_ = RootReply{true, error};
            return;
        case Step::FrameFetch:
        case Step::FrameAttach:
            if (!error.empty()) {
                // Unwatched it must not run: it stays paused, and never loads.
                log_warning("[CDP] Un marco de la pestaña queda detenido: no se pudo vigilar (%s)", {error});
                return;
            }
            // Attachment is requested once interception holds, and resumption once attachment
            // holds; resuming earlier would let the frame load or open child frames unwatched.
            if (pending.step == Step::FrameFetch) {
                send("Target.setAutoAttach", auto_attach(), pending.session, Step::FrameAttach);
            } else {
                send("Runtime.runIfWaitingForDebugger", Json::object(), pending.session, Step::Resume);
            }
            return;
        case Step::Resume:
            if (!error.empty()) log_warning("[CDP] Un marco vigilado no pudo reanudarse: %s", {error});
            return;
        case Step::Close:
            // The tab's own session may not close targets: it can still close its page.
            if (!error.empty()) send("Page.close", Json::object(), {}, Step::CloseFallback);
            return;
        case Step::CloseFallback:
            if (!error.empty()) log_warning("[CDP] No se pudo cerrar la pestaña: %s", {error});
            return;
    }
}

void DocumentRequestGuard::on_attached(const Json& params) {
    const std::string session = text_member(params, "sessionId");
    if (session.empty()) return;
    const auto info = params.find("targetInfo");
    const std::string type = info != params.end() ? text_member(*info, "type") : std::string();
    if (holds_no_documents(type)) {
        send("Runtime.runIfWaitingForDebugger", Json::object(), session, Step::Resume);
        return;
    }
    // Its interception first; it runs once that (and its own frames' attachment) is in force.
    send("Fetch.enable", document_patterns(), session, Step::FrameFetch);
}

void DocumentRequestGuard::send_close() {
    // Set before sending, so run() neither repeats the command nor reports the expected end of the
    // connection as a warning.
    close_sent_ = true;
    send("Target.closeTarget", Json{{"targetId", target_id_}}, {}, Step::Close);
}

void DocumentRequestGuard::answer_paused(const Json& params, const std::string& session) {
    const std::string id = text_member(params, "requestId");
    if (id.empty()) return;
    const auto request = params.find("request");
    const std::string url = request != params.end() ? text_member(*request, "url") : std::string();
    bool allowed = false;
    {
        std::lock_guard<std::mutex> l(m_);
        // Without a gate or an address the request is refused. The gate runs with m_ held, so it
        // must not call set_gate(), take_refused() or wait_for_refusal(), which would lock the
        // same mutex again.
        allowed = gate_ && !url.empty() && gate_(url);
        // Kept before the browser hears the answer, so that whatever the
        // failed request makes the page do next, the refusal is already there.
        if (!allowed) refused_.push_back(url);
    }
    if (allowed) {
        send("Fetch.continueRequest", Json{{"requestId", id}}, session, std::nullopt);
        return;
    }
    refused_cv_.notify_all();
    log_warning("[CDP] Documento bloqueado antes de salir del navegador (fuera de la allowlist): %s", {url});
    send("Fetch.failRequest", Json{{"requestId", id}, {"errorReason", "BlockedByClient"}}, session, std::nullopt);
}

void DocumentRequestGuard::run() {
    std::string text;
    std::string error;
    while (!stop_) {
        // Checked once per turn: on a silent connection receive() gives up after POLL_MS, so a
        // close request or stop_ is noticed within about 100 ms.
        if (close_wanted_ && !close_sent_) send_close();
        const auto got = ws_->receive(text, POLL_MS, &error);
        if (got == WebSocketClient::Receive::Timeout) continue;
        if (got != WebSocketClient::Receive::Message) {
            if (!stop_ && !close_sent_) log_warning("[CDP] La vigilancia de la pestaña terminó: %s", {error});
            break;
        }
        const Json message = parsed_message(text);
        if (!message.is_null()) handle(message);
    }
    {
        // The change is made under the mutex close_tab() waits with; otherwise it could fall
        // between that call's check and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> l(watching_m_);
        watching_ = false;
    }
    watching_cv_.notify_all();
}

}  // namespace stelvane
