// The byte layer of WebSocketWire: the TLS context and handshake of wss://,
// and the non-blocking reads and writes that go through OpenSSL when TLS is
// on and straight to the socket when it is not.
// POSIX sockets under the WebSocket client: this port runs on Linux and
// macOS; a Windows build takes them from Winsock.
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "net/poll_deadline.h"
#include "net/websocket_wire.h"

namespace stelvane {

namespace {

// The trusted roots of every TLS client of the program: the system's, plus
// what SSL_CERT_FILE and SSL_CERT_DIR name. Made once, shared by all.
SSL_CTX* wire_tls_context() {
    static SSL_CTX* const context = [] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return ctx;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), X509_get_default_cert_dir());
        const char* file = std::getenv("SSL_CERT_FILE");
        const char* dir = std::getenv("SSL_CERT_DIR");
        if ((file && *file) || (dir && *dir))
            SSL_CTX_load_verify_locations(ctx, file && *file ? file : nullptr, dir && *dir ? dir : nullptr);
        ERR_clear_error();
        // A frame waiting in the pending buffer moves when more is appended.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return ctx;
    }();
    return context;
}

std::string wire_tls_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection lost";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool WebSocketWire::tls_handshake(const std::string& host, int timeout_ms, std::string* error) {
    const auto deadline = PollClock::now() + std::chrono::milliseconds(timeout_ms);
    SSL_CTX* ctx = wire_tls_context();
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) {
        *error = "TLS unavailable: " + wire_tls_error();
        return false;
    }
    ssl_ = ssl;
    SSL_set_fd(ssl, fd_.load());
    // The peer's certificate must name the host (or address) we dialled.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    ERR_clear_error();
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1) return true;
        const int reason = SSL_get_error(ssl, rc);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            if (!dropped_ && poll_fd_until(fd_.load(), reason == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
                continue;
            *error = dropped_ ? "connection aborted" : "TLS handshake timed out";
            return false;
        }
        const long verify = SSL_get_verify_result(ssl);
        *error = verify != X509_V_OK ? std::string("TLS certificate refused: ") + X509_verify_cert_error_string(verify)
                                     : "TLS handshake failed: " + wire_tls_error();
        ERR_clear_error();
        return false;
    }
}

int WebSocketWire::io_send(const char* data, std::size_t size, std::size_t* done) {
    if (ssl_) {
        want_write_ = true;
        ERR_clear_error();
        const int rc = SSL_write_ex(ssl_, data, size, done);
        if (rc == 1) return 1;
        const int reason = SSL_get_error(ssl_, 0);
        if (reason == SSL_ERROR_WANT_WRITE) return 0;
        if (reason == SSL_ERROR_WANT_READ) {
            want_write_ = false;
            return 0;
        }
        ERR_clear_error();
        return -1;
    }
    for (;;) {
        const ssize_t n = ::send(fd_.load(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *done = static_cast<std::size_t>(n);
            return 1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

int WebSocketWire::io_recv(char* data, std::size_t size, std::size_t* done, std::string* why) {
    *done = 0;
    if (ssl_) {
        want_write_ = false;
        ERR_clear_error();
        const int rc = SSL_read_ex(ssl_, data, size, done);
        if (rc == 1) return 1;
        const int reason = SSL_get_error(ssl_, 0);
        if (reason == SSL_ERROR_WANT_READ) return 0;
        if (reason == SSL_ERROR_WANT_WRITE) {
            want_write_ = true;
            return 0;
        }
        *why = reason == SSL_ERROR_ZERO_RETURN ? "connection closed" : wire_tls_error();
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd_.load(), data, size, MSG_DONTWAIT);
        if (n > 0) {
            *done = static_cast<std::size_t>(n);
            return 1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        *why = n == 0 ? "connection closed" : std::string("read failed: ") + std::strerror(errno);
        return -1;
    }
}

}  // namespace stelvane
