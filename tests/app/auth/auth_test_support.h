#pragma once
// Shared by the sign-in tests: the Node identity provider and backend fake
// (HTTPS with a throw-away CA), a raw HTTP/1.1 exchange for requests a normal
// client would not send, and a recorder of the notifier's signals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_notifier.h"
#include "app/auth/auth_settings.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/node_peer.h"
#include "net/tls_test_certs.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace stelvane {

class FakeIdentityProvider final {
public:
    FakeIdentityProvider() {
        certs_ = make_tls_test_certificates(dir_.path(), "idp");
        if (!certs_.error.empty()) return;
        env_.set("SSL_CERT_FILE", certs_.ca_file);
        peer_ =
            std::make_unique<NodePeer>("auth/fake_identity_provider.js",
                                       std::vector<std::string>{"--cert", certs_.cert_file, "--key", certs_.key_file});
        if (const auto line = peer_->wait_type("listening", 20000)) {
            port_ = line->value("port", 0);
            backend_port_ = line->value("backend_port", 0);
        }
    }

    bool ready() const { return port_ > 0 && backend_port_ > 0; }
    std::string error() const { return certs_.error.empty() ? "the Node fake did not start" : certs_.error; }
    int port() const { return port_; }
    int backend_port() const { return backend_port_; }
    std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string backend_url() const { return "http://127.0.0.1:" + std::to_string(backend_port_); }

    // Applies a command and waits until the fake has taken it.
    void command(Json cmd) {
        const int seq = ++seq_;
        cmd["seq"] = seq;
        const std::size_t from = peer_->line_count();
        peer_->command(cmd);
        peer_->wait_for([seq](const Json& j) { return j.value("type", "") == "ack" && j.value("seq", 0) == seq; }, 5000,
                        from);
    }
    void set(Json values) {
        values["cmd"] = "set";
        command(std::move(values));
    }
    void reset() { command(Json{{"cmd", "reset"}}); }

    // Requests the fake saw on a server ("provider" or "backend") and path.
    // Only those after the last mark().
    std::vector<Json> requests(const std::string& server, const std::string& path_prefix) const {
        std::vector<Json> out;
        const std::vector<Json> lines = peer_->lines();
        for (std::size_t i = mark_; i < lines.size(); ++i) {
            const Json& line = lines[i];
            if (line.value("type", "") != "request" || line.value("server", "") != server) continue;
            if (line.value("path", "").rfind(path_prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    void mark() { mark_ = peer_->line_count(); }
    std::size_t marked() const { return mark_; }
    NodePeer& peer() { return *peer_; }

    AuthSettings settings(int timeout_ms = 10000) const {
        AuthSettings s;
        s.auth0_domain = domain();
        s.auth0_client_id = "desktop-client";
        s.auth0_callback_uri = "http://127.0.0.1:8085/auth/callback";
        s.auth0_logout_return_to = "http://127.0.0.1:8085";
        s.api_host = backend_url();
        s.web_host = "http://127.0.0.1:3093";
        s.request_timeout_ms = timeout_ms;
        return s;
    }

private:
    TempDir dir_;
    EnvGuard env_;
    TlsTestCertificates certs_;
    std::unique_ptr<NodePeer> peer_;
    int port_ = 0;
    int backend_port_ = 0;
    int seq_ = 0;
    std::size_t mark_ = 0;
};

// The provider's answer to an authorize URL: the callback target it sends the
// browser to ("/auth/callback?code=…&state=…"), or "" when it did not redirect.
inline std::string follow_authorize(const std::string& authorize_url) {
    const HttpResponse response = http_get(authorize_url);
    if (response.status != 302) return "";
    const std::string location = response.header("Location").value_or("");
    const std::string prefix = "http://127.0.0.1:8085";
    return location.rfind(prefix, 0) == 0 ? location.substr(prefix.size()) : "";
}

inline HttpResponse callback_get(const std::string& target, int timeout_ms = 20000) {
    return http_get("http://127.0.0.1:8085" + target, {}, timeout_ms);
}

// Sends `request` as it is to 127.0.0.1:port and reads until the server
// closes; "" when nothing could be sent.
inline std::string raw_http(const std::string& request, int port = 8085, int timeout_ms = 10000) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

inline int raw_status(const std::string& reply) {
    const std::size_t sp = reply.find(' ');
    return sp == std::string::npos ? 0 : std::atoi(reply.c_str() + sp + 1);
}

// Holds 127.0.0.1:port with a listening socket, as another program would.
class PortHolder final {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Past connections of the port may linger in TIME_WAIT; only a live
        // listener should count as taken.
        int yes = 1;
        if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// What the notifier emitted, as seen by slots on the test's (UI) thread.
struct SignalRecorder {
    explicit SignalRecorder(AuthNotifier& notifier) {
        QObject::connect(&notifier, &AuthNotifier::auth_completed, &context, [this](const Json& record) {
            completed.push_back(record);
            if (QThread::currentThread() != context.thread()) off_thread = true;
        });
        QObject::connect(&notifier, &AuthNotifier::auth_failed, &context, [this](const QString& message) {
            failed.push_back(message.toStdString());
            if (QThread::currentThread() != context.thread()) off_thread = true;
        });
    }
    QObject context;
    std::vector<Json> completed;
    std::vector<std::string> failed;
    bool off_thread = false;
};

}  // namespace stelvane
