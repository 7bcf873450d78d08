/*
 * Starts a Node process that plays the servers and talks to it in JSON lines: commands go in,
 * while acknowledgements and seen requests come back in one stream. The constructor sets up trust
 * and learns both ports from the ready line; if any of that fails, the ports stay 0 and ready() is
 * false. Commands wait for their acknowledgement, and reading the requests relies on that to know
 * that the stream has caught up.
 */
#include "support/fake_identity_provider.h"

#include <utility>

namespace stelvane {

FakeIdentityProvider::FakeIdentityProvider() : FakeIdentityProvider(Options{}) {}

FakeIdentityProvider::FakeIdentityProvider(Options options) : backend_tls_(options.backend_tls) {
    if (!authority_.ok()) return;
    authority_.trust(env_);
    std::vector<std::string> args = authority_.peer_args();
    if (backend_tls_) args.push_back("--backend-tls");
    peer_ = std::make_unique<NodePeer>("auth/fake_identity_provider.js", args);
    if (const auto line = peer_->wait_ready(20000)) {
        port_ = line->value("port", 0);
        backend_port_ = line->value("backend_port", 0);
    }
}

std::string FakeIdentityProvider::backend_url() const {
    return std::string(backend_tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(backend_port_);
}

bool FakeIdentityProvider::command(Json cmd) const {
    if (!peer_) return false;
    // A fresh number for each command, so that an earlier command's late acknowledgement is not
    // taken for this one's.
    const int seq = ++seq_;
    cmd["seq"] = seq;
    // Counted before sending: an acknowledgement that arrives at once still lies at or after this
    // position.
    const std::size_t from = peer_->line_count();
    peer_->command(cmd);
    return peer_
        ->wait_for([seq](const Json& j) { return j.value("type", "") == "ack" && j.value("seq", 0) == seq; }, 5000,
                   from)
        .has_value();
}

bool FakeIdentityProvider::set(Json values) const {
    values["cmd"] = "set";
    return command(std::move(values));
}

std::vector<Json> FakeIdentityProvider::requests(const std::string& server, const std::string& path_prefix) const {
    std::vector<Json> out;
    for (const Json& line : requests()) {
        if (line.value("server", "") != server) continue;
        // A prefix test: "/a" takes "/a/b" but not "/b/a".
        if (line.value("path", "").rfind(path_prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

std::vector<Json> FakeIdentityProvider::requests() const {
    std::vector<Json> out;
    if (!peer_) return out;
    // The fake reports a request before it answers it and acknowledges
    // commands in order: once this one is acknowledged, every request whose
    // answer has arrived is among the lines.
    command(Json{{"cmd", "sync"}});
    const std::vector<Json> lines = peer_->lines();
    // mark_ counts lines of every type, acknowledgements included, so it is an index into lines
    // and not a number of requests.
    for (std::size_t i = mark_; i < lines.size(); ++i) {
        if (lines[i].value("type", "") == "request") out.push_back(lines[i]);
    }
    return out;
}

AuthSettings FakeIdentityProvider::settings(int timeout_ms) const {
    AuthSettings s;
    s.auth0_domain = domain();
    s.auth0_client_id = "desktop-client";
    s.auth0_callback_uri = "http://127.0.0.1:8085/auth/callback";
    s.auth0_logout_return_to = "http://127.0.0.1:8085";
    // Follows the TLS option, so the scheme matches what the backend serves.
    s.api_host = backend_url();
    s.web_host = "http://127.0.0.1:3093";
    s.request_timeout_ms = timeout_ms;
    return s;
}

}  // namespace stelvane
