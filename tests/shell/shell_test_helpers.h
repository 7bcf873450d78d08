#pragma once
// Helpers shared by the start-up tests: capture of a standard stream at the
// file-descriptor level, raw loopback HTTP, held ports and child processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace stelvane {

namespace shell_test {

// Every launch of the program answers to one name per user, whatever its
// environment: test binaries that start it (this checkout's or another's on
// the same machine) take turns through this lock for their whole run.
class SingleInstanceTurn final : public ::testing::Environment {
public:
    void SetUp() override {
        fd_ = ::open("/tmp/stelvane-single-instance-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Redirects fd 1 or 2 into a temporary file while alive.
class StreamCapture {
public:
    explicit StreamCapture(int fd) : fd_(fd) {
        std::fflush(stdout);
        std::fflush(stderr);
        char name[] = "/tmp/stelvane-capture-XXXXXX";
        const int tmp = mkstemp(name);
        path_ = name;
        saved_ = dup(fd_);
        dup2(tmp, fd_);
        close(tmp);
    }
    ~StreamCapture() {
        restore();
        unlink(path_.c_str());
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const {
        std::fflush(stdout);
        std::fflush(stderr);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// A listening IPv4 socket on 127.0.0.1:port (without SO_REUSEPORT), or -1.
inline int hold_port(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connect_to(int port, int rcvbuf = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends the bytes as they are and reads the answer until the server closes.
inline std::string raw_http(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

inline std::string raw_get(int port, const std::string& target, const std::string& method = "GET") {
    return raw_http(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

inline int status_of(const std::string& response) {
    if (response.size() < 12 || response.compare(0, 5, "HTTP/") != 0) return 0;
    return std::atoi(response.c_str() + 9);
}

inline std::string body_of(const std::string& response) {
    const std::size_t p = response.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : response.substr(p + 4);
}

// Value of a header in a raw answer (names compared without case), or "".
inline std::string header_of(const std::string& response, const std::string& name) {
    const std::string head = response.substr(0, response.find("\r\n\r\n"));
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size()) continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
    }
    return {};
}

struct ProcessResult {
    int exit_code = -1;
    bool finished = false;
    std::string out;
    std::string err;
};

inline ProcessResult run_process(const QString& program, const QStringList& args,
                                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                                 int timeout_ms = 20000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(5000)) return r;
    r.finished = p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

inline QString program_binary() {
    return QStringLiteral(STELVANE_BINARY_DIR "/src/StelvaneDesktop");
}

}  // namespace shell_test

}  // namespace stelvane
