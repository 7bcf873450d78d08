#pragma once
// The stand-in identity provider and backend token exchange of every test
// that signs in, refreshes or recovers a session
// (tests/fixtures/auth/fake_identity_provider.js): HTTPS with a throw-away CA
// that the process trusts while the object lives, the backend on plain HTTP
// (or HTTPS too), commands on its stdin and every request it saw.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_settings.h"
#include "base/json.h"
#include "support/env_guard.h"
#include "support/node_peer.h"
#include "support/test_certificates.h"

namespace stelvane {

class FakeIdentityProvider final {
public:
    struct Options {
        bool backend_tls = false;  // the backend's exchange on HTTPS as well
    };
    FakeIdentityProvider();
    explicit FakeIdentityProvider(Options options);
    FakeIdentityProvider(const FakeIdentityProvider&) = delete;
    FakeIdentityProvider& operator=(const FakeIdentityProvider&) = delete;

    bool ready() const { return port_ > 0 && backend_port_ > 0; }
    std::string error() const { return authority_.ok() ? "the Node fake did not start" : authority_.error(); }
    int port() const { return port_; }
    int backend_port() const { return backend_port_; }
    std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string backend_url() const;
    const TestCertificateAuthority& authority() const { return authority_; }

    // Applies a command and waits until the fake has taken it; false when it
    // did not acknowledge it.
    bool command(Json cmd) const;
    bool set(Json values) const;
    // Back to the defaults (the refresh grant's tokens forgotten too).
    bool reset() const { return command(Json{{"cmd", "reset"}}); }

    // Requests the fake saw on a server ("provider" or "backend") and path,
    // only those after the last mark(); every request answered so far is in.
    std::vector<Json> requests(const std::string& server, const std::string& path_prefix) const;
    // Every request after the last mark(), both servers, in arrival order.
    std::vector<Json> requests() const;
    void mark() { mark_ = peer_ ? peer_->line_count() : 0; }
    std::size_t marked() const { return mark_; }
    NodePeer& peer() { return *peer_; }

    AuthSettings settings(int timeout_ms = 10000) const;

private:
    EnvGuard env_;
    TestCertificateAuthority authority_{"idp"};
    std::unique_ptr<NodePeer> peer_;
    bool backend_tls_ = false;
    int port_ = 0;
    int backend_port_ = 0;
    mutable int seq_ = 0;
    std::size_t mark_ = 0;
};

}  // namespace stelvane
