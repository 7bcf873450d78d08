/*
 * Talks to OBS over a WebSocket as a client that sends one request and waits for its answer. open
 * connects and runs the handshake in identify, so a caller only ever receives a client the server
 * has accepted. send then holds request_m_ for the whole exchange and picks its own answer out by
 * request id. disconnect and alive only try that mutex, so neither waits behind a request;
 * closing_ carries a disconnect over to the request in flight. Failures in open and send are
 * thrown as runtime errors.
 */
#include "app/modules/obs_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <stdexcept>

#include "base/py_json.h"
#include "net/websocket_client.h"

namespace stelvane {

namespace {

constexpr int kCloseTimeoutMs = 1000;

std::string base64(const unsigned char* bytes, std::size_t n) {
    // Four characters for each started group of three bytes: a 32-byte digest gives 4 * 11 = 44.
    // EVP_EncodeBlock also writes a final NUL, which falls on the string's own terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

// Encodes the raw digest bytes, not their hexadecimal text.
std::string sha256_base64(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

// A prefix that keeps this connection's request ids apart from any other's.
std::string random_prefix() {
    unsigned char bytes[6] = {};
    // The prefix has to be distinct, not secret, so the clock's low 48 bits will do when the
    // random generator fails.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Clamped to 0 once the deadline has passed, so no negative wait reaches receive.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Gives null for a missing key and also for a value that is not an object, so lookups can be
// chained. The pointer refers into the given object and lasts no longer than it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An incoming message as {op, d}; discarded when it is not JSON.
Json parse_message(const std::string& text) {
    return py_loads(text);
}

// Anything without an integer "op", including a discarded message, gives -1, which matches no
// opcode tested here.
int opcode(const Json& message) {
    const Json* op = member(message, "op");
    return op && op->is_number_integer() ? op->get<int>() : -1;
}

}  // namespace

// The salted password is hashed first and that base64 text is hashed again with the challenge, so
// the password itself is not sent. Both orders of concatenation are fixed by the protocol.
std::string ObsClient::authentication_string(const std::string& password, const std::string& salt,
                                             const std::string& challenge) {
    return sha256_base64(sha256_base64(password + salt) + challenge);
}

ObsClient::ObsClient(std::unique_ptr<WebSocketClient> ws, int timeout_ms)
    : ws_(std::move(ws)), timeout_ms_(timeout_ms), id_prefix_(random_prefix()) {}

ObsClient::~ObsClient() {
    close_now();
}

std::shared_ptr<ObsClient> ObsClient::open(const std::string& host, int port, const std::string& password,
                                           int timeout_ms) {
    WebSocketClient::Options options;
    options.open_timeout_ms = timeout_ms;
    options.send_timeout_ms = timeout_ms;
    options.close_timeout_ms = kCloseTimeoutMs;
    auto ws = std::make_unique<WebSocketClient>(options);
    std::string error;
    if (!ws->open("ws://" + host + ":" + std::to_string(port), &error)) throw std::runtime_error(error);
    std::shared_ptr<ObsClient> client(new ObsClient(std::move(ws), timeout_ms));
    // If the handshake throws, the client goes out of scope and its destructor closes the
    // connection.
    client->identify(password);
    return client;
}

void ObsClient::identify(const std::string& password) {
    // One deadline covers both receives: if Hello takes 300 ms of a 1000 ms timeout, the second
    // answer has about 700 ms left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    std::string text;
    std::string error;
    const auto got = ws_->receive(text, remaining_ms(deadline), &error);
    if (got == WebSocketClient::Receive::Timeout) throw std::runtime_error("timed out waiting for OBS's Hello");
    if (got != WebSocketClient::Receive::Message) throw std::runtime_error(error);
    const Json hello = parse_message(text);
    if (hello.is_discarded() || opcode(hello) != 0) {
        throw std::runtime_error("failed to connect: the server did not greet with Hello (OpCode 0)");
    }
    const Json* d = member(hello, "d");
    Json identify = Json::object();
    identify["rpcVersion"] = RPC_VERSION;
    // The server includes this object only when it wants a password; without it a password given
    // by the caller is ignored.
    if (const Json* auth = d ? member(*d, "authentication") : nullptr; auth && auth->is_object()) {
        if (password.empty()) throw std::runtime_error("authentication enabled but no password provided");
        const Json* salt = member(*auth, "salt");
        const Json* challenge = member(*auth, "challenge");
        identify["authentication"] =
            authentication_string(password, salt && salt->is_string() ? salt->get<std::string>() : "",
                                  challenge && challenge->is_string() ? challenge->get<std::string>() : "");
    }
    // Subscribes to no events, which leaves the connection quiet between requests; alive relies on
    // that.
    identify["eventSubscriptions"] = 0;
    if (!ws_->send_text(Json{{"op", 1}, {"d", identify}}.dump(), &error)) throw std::runtime_error(error);

    // A refused password closes the connection (4009): that reads as no JSON answer.
    const auto answer = ws_->receive(text, remaining_ms(deadline), &error);
    const Json identified = answer == WebSocketClient::Receive::Message ? parse_message(text) : Json();
    // A timeout, a closed connection and an unreadable answer all end in the same message.
    if (answer != WebSocketClient::Receive::Message || identified.is_discarded() || !identified.is_object()) {
        throw std::runtime_error("failed to identify client with the server, please check connection settings");
    }
    if (opcode(identified) != 2) {
        throw std::runtime_error("failed to identify client with the server, expected response with OpCode 2");
    }
}

// Blocks until the matching answer or the timeout, counted from when the request gets its turn.
// Returns the answer's responseData, or a null value when there is none; a refused request throws
// with its code and comment.
Json ObsClient::send(const std::string& request_type, const Json& request_data) {
    std::lock_guard<std::mutex> one_at_a_time(request_m_);
    // A disconnect asked for while this request waited for its turn wins.
    const auto finish = [this] {
        // Runs with request_m_ held, on the way out, to do the closing that disconnect left to
        // this request.
        if (closing_) close_now();
    };
    if (closing_ || !ws_->is_open()) {
        finish();
        throw std::runtime_error("the connection to OBS is closed");
    }
    // Prefix and counter give ids such as "3fa91c07be52-4", new for each request on this
    // connection.
    const std::string request_id = id_prefix_ + "-" + std::to_string(next_request_++);
    Json d = Json::object();
    d["requestType"] = request_type;
    d["requestId"] = request_id;
    // Left out altogether when there is nothing to pass, instead of sending an empty object.
    if (request_data.is_object() && !request_data.empty()) d["requestData"] = request_data;
    // Set once, outside the loop, so unrelated messages cannot keep extending the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    std::string error;
    if (!ws_->send_text(Json{{"op", 6}, {"d", d}}.dump(), &error)) {
        finish();
        throw std::runtime_error(error);
    }
    for (;;) {
        const int wait = remaining_ms(deadline);
        std::string text;
        const auto got = wait > 0 ? ws_->receive(text, wait, &error) : WebSocketClient::Receive::Timeout;
        if (got == WebSocketClient::Receive::Timeout) {
            finish();
            throw std::runtime_error("Timeout while trying to send the request");
        }
        if (got != WebSocketClient::Receive::Message) {
            finish();
            throw std::runtime_error(error.empty() ? "the connection to OBS was lost" : error);
        }
        // Events and answers to other requests are not ours.
        const Json message = parse_message(text);
        if (opcode(message) != 7) continue;
        const Json* body = member(message, "d");
        const Json* id = body ? member(*body, "requestId") : nullptr;
        // The answer to an earlier request that timed out can still arrive; its id differs, so it
        // is dropped here instead of being returned for this request.
        if (!id || *id != request_id) continue;
        const Json* status = member(*body, "requestStatus");
        const Json* result = status ? member(*status, "result") : nullptr;
        // Only a literal true counts as success. An answer without a status is a failure too,
        // reported with code "None".
        if (!result || *result != true) {
            const Json* code = status ? member(*status, "code") : nullptr;
            const Json* comment = status ? member(*status, "comment") : nullptr;
            std::string why = "Request " + request_type + " returned code " +
                              (code && code->is_number() ? code->dump() : std::string("None")) + ".";
            if (comment && comment->is_string() && !comment->get<std::string>().empty()) {
                why += " With message: " + comment->get<std::string>();
            }
            finish();
            throw std::runtime_error(why);
        }
        finish();
        const Json* data = member(*body, "responseData");
        return data ? *data : Json();
    }
}

void ObsClient::disconnect() noexcept {
    // Set before the mutex is tried, so a request that holds it can see the wish to close when it
    // finishes.
    closing_ = true;
    std::unique_lock<std::mutex> idle(request_m_, std::try_to_lock);
    // Busy: the request in flight closes the connection when it is done.
    if (idle.owns_lock()) close_now();
}

// Asks is_open of the socket itself, because the client's own is_open is already false once
// closing_ is set.
void ObsClient::close_now() noexcept {
    try {
        if (ws_ && ws_->is_open()) ws_->close();
    } catch (...) {
        // Closing is best effort; the socket goes with the client.
    }
}

// Probes an idle connection with a receive that does not wait: nothing waiting means it still
// stands, while a closed or failed one reports something else. A stray message is consumed and
// dropped.
bool ObsClient::alive() {
    if (!is_open()) return false;
    // Without the mutex this look could swallow the answer a running request is waiting for.
    std::unique_lock<std::mutex> idle(request_m_, std::try_to_lock);
    if (!idle.owns_lock()) return true;  // in use, so it stood a moment ago
    // No events are subscribed to, so anything waiting here is a stray
    // answer; the look costs no wait.
    std::string stray;
    const auto got = ws_->receive(stray, 0);
    return got == WebSocketClient::Receive::Timeout || got == WebSocketClient::Receive::Message;
}

// False from the moment disconnect is called, even while a request in flight still keeps the
// socket open.
bool ObsClient::is_open() const {
    return ws_ && ws_->is_open() && !closing_;
}

}  // namespace stelvane
