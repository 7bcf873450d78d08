// ctest: TIMEOUT 120
// wss: the client verifies the server's certificate against the trusted
// roots (SSL_CERT_FILE pointing at a throw-away CA here), and refuses a
// certificate it cannot verify.
#include <gtest/gtest.h>

#include "net/node_peer.h"
#include "net/socketio_client.h"
#include "support/env_guard.h"
#include "support/test_certificates.h"

namespace stelvane {

namespace {

// Both authorities and the environment guard belong to the suite and not to one test, because the
// trust setting has to be in place before any test connects and cannot usefully change between
// them. Only trusted_ is ever passed to trust(); stranger_ exists to sign a certificate that the
// client has no root for.
class SocketIOTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted_ = new TestCertificateAuthority("trusted");
        stranger_ = new TestCertificateAuthority("stranger");
        // Before the first TLS connection of the process: the roots are read once.
        env_ = new EnvGuard();
        trusted_->trust(*env_);
    }
    // Reverse order of creation: the guard handed to trust() goes before the authority.
    static void TearDownTestSuite() {
        delete env_;
        delete stranger_;
        delete trusted_;
    }
    // Does not fail by itself when the server fails to start; each caller asserts port() > 0
    // before it connects.
    static std::unique_ptr<NodePeer> tls_server(const TestCertificateAuthority& certs) {
        auto peer = std::make_unique<NodePeer>("realtime/server.js",
                                               std::vector<std::string>{"--tls", certs.cert_file(), certs.key_file()});
        peer->wait_listening();
        return peer;
    }
    static TestCertificateAuthority* trusted_;
    static TestCertificateAuthority* stranger_;
    static EnvGuard* env_;
};
TestCertificateAuthority* SocketIOTlsTest::trusted_ = nullptr;
TestCertificateAuthority* SocketIOTlsTest::stranger_ = nullptr;
EnvGuard* SocketIOTlsTest::env_ = nullptr;

}  // namespace

TEST_F(SocketIOTlsTest, UnverifiableCertificateIsRefused) {
    ASSERT_TRUE(stranger_->ok()) << stranger_->error();
    auto server = tls_server(*stranger_);
    ASSERT_GT(server->port(), 0);
    SocketIOClient client;
    auto r = client.connect("https://127.0.0.1:" + std::to_string(server->port()), Json{{"token", "good-token"}});
    EXPECT_FALSE(r.ok);
    // The failure must be of the Transport kind: the good token is never judged, because the
    // handshake ends before it is sent.
    EXPECT_EQ(r.failure, SocketIOClient::Failure::Transport);
    EXPECT_FALSE(server->wait_type("auth", 500));  // nothing reached the Socket.IO layer
}

TEST_F(SocketIOTlsTest, VerifiedWssConnectsAndCarriesEvents) {
    ASSERT_TRUE(trusted_->ok()) << trusted_->error();
    auto server = tls_server(*trusted_);
    ASSERT_GT(server->port(), 0);
    SocketIOClient client;
    std::atomic<int> replies{0};
    client.on("echo:reply", [&](const SocketIOClient::Args&) { ++replies; });
    // One client goes through both rounds, so this also covers connecting again after
    // disconnect(). The two spellings of the scheme must both lead to a verified TLS connection.
    for (const char* scheme : {"wss", "https"}) {
        auto r = client.connect(std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port()),
                                Json{{"token", "good-token"}});
        ASSERT_TRUE(r.ok) << scheme << ": " << r.error;
        ASSERT_TRUE(client.emit_event("echo", Json("over tls")));
        ASSERT_TRUE(server->wait_for([](const Json& j) { return j.value("event", "") == "echo"; }));
        client.disconnect();
    }
    EXPECT_TRUE(server->wait_for([](const Json& j) { return j.value("type", "") == "disconnect"; }));
}

}  // namespace stelvane
