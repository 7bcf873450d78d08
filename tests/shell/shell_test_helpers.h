#pragma once
// Helpers shared by the start-up tests: capture of a standard stream at the
// file-descriptor level, raw loopback HTTP (support/raw_http.h), held ports and
// child processes.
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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cdp/devtools_connection.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/http_client.h"
#include "support/env_guard.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace shell_test {

// Every launch of the program answers to one name per user, whatever its
// environment: test binaries that start it (this checkout's or another's on
// the same machine) take turns through this lock for their whole run. The
// files of a room share one binary: when several of them run in one process
// they hold the one lock together (a second flock of the same process would
// wait for itself).
class SingleInstanceTurn final : public ::testing::Environment {
public:
    void SetUp() override {
        if (holders_++ > 0) return;
        fd_ = ::open("/tmp/stelvane-single-instance-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    void TearDown() override {
        if (--holders_ > 0) return;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    static inline int holders_ = 0;
    static inline int fd_ = -1;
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

// The raw loopback HTTP helpers live in support/raw_http.h; these names stay
// for the tests that reach them through this namespace.
using ::stelvane::body_of;
using ::stelvane::connect_to;
using ::stelvane::header_of;
using ::stelvane::hold_port;
using ::stelvane::raw_get;
using ::stelvane::raw_http;
using ::stelvane::status_of;

// Reads `program`'s standard output into `out` until it holds `part`, the
// program ends or `timeout_ms` pass; whether `part` arrived.
inline bool wait_for_output(QProcess& program, std::string& out, const std::string& part, int timeout_ms) {
    return wait_until(
               [&] {
                   program.waitForReadyRead(20);
                   out += program.readAllStandardOutput().toStdString();
                   return out.find(part) != std::string::npos || program.state() != QProcess::Running;
               },
               timeout_ms) &&
           out.find(part) != std::string::npos;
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

// Answers the modal box of `program` (a window named "Stelvane…" of its
// process) with Return until the program ends or the tries run out; what
// xdotool said, for a failure's report. The key that closes the box can still
// end in an X error for the window gone meanwhile: whether the program ended
// is what counts.
inline std::string answer_message_box(QProcess& program, int tries = 10) {
    const QString pid = QString::number(program.processId());
    std::string said;
    for (int attempt = 0; attempt < tries && program.state() != QProcess::NotRunning; ++attempt) {
        const ProcessResult key = run_process("xdotool",
                                              {"search", "--sync", "--all", "--onlyvisible", "--pid", pid, "--name",
                                               "Stelvane", "windowfocus", "--sync", "key", "Return"},
                                              QProcessEnvironment::systemEnvironment(), 10000);
        said += key.err;
        program.waitForFinished(2000);
    }
    return said;
}

// A restart probe's report: the JSON of a file in `dir`, null when it is
// missing or unreadable.
inline Json read_report(const TempDir& dir, const std::string& name) {
    const Json value = py_loads(dir.read(name));
    return value.is_discarded() ? Json() : value;
}

// A report's list of texts in sorted order (the environment is unordered).
inline std::vector<std::string> sorted_texts(const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item.get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// The DevTools address of the first page whose address holds `part`, once
// the web engine lists it. The engine answers the listing on its UI thread,
// which a loaded machine can keep a few seconds: each request has 10 s.
inline std::string page_target(int devtools_port, const std::string& part, int timeout_ms = 60000) {
    std::string found;
    wait_until(
        [&] {
            const HttpResponse r =
                http_get("http://127.0.0.1:" + std::to_string(devtools_port) + "/json/list", {}, 10000);
            const Json list = py_loads(r.body);
            if (!list.is_array()) return false;
            for (const Json& t : list) {
                if (t.value("type", "") == "page" && t.value("url", "").find(part) != std::string::npos) {
                    found = t.value("webSocketDebuggerUrl", "");
                    return !found.empty();
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

// A page's answer to a script, or null when the page gives none within the
// connection's wait (a renderer busy on a loaded machine, a page being
// replaced): the callers wait for a condition, and their own bound decides.
inline Json page_eval_or_null(DevToolsConnection& page, const std::string& expression) {
    try {
        return page.js_eval(expression);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[test] no answer from the page yet: \"%s\"\n", e.what());
        return Json();
    }
}

// The island page's DevTools address.
inline std::string island_page_target(int devtools_port, int timeout_ms = 60000) {
    return page_target(devtools_port, "/index.html", timeout_ms);
}

// Points the program at the local stand-in of the service: its identity
// provider on `idp_port`, its API, socket and web pages at `api`, the
// program's folders and stand-in browser in `home`, and the web engine's
// DevTools on `devtools_port`.
inline void use_demo_service(EnvGuard& env, const TempDir& home, int idp_port, const std::string& api,
                             int devtools_port) {
    env.set("STELVANE_TEST_BROWSER_DIR", home.path());
    env.set("XDG_RUNTIME_DIR", home.path());
    env.set("APPDATA", home.file("roaming"));
    env.set("LOCALAPPDATA", home.file("local"));
    env.set("STELVANE_AUTH0_DOMAIN", "127.0.0.1:" + std::to_string(idp_port));
    env.set("STELVANE_AUTH0_CLIENT_ID", "demo-desktop");
    env.set("STELVANE_AUTH0_AUDIENCE", "");
    env.set("STELVANE_API_HOST", api);
    env.set("STELVANE_SOCKET_HOST", api);
    env.set("STELVANE_WEB_HOST", api);
    env.set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port));
    env.unset("STELVANE_ENV");
}

inline QString program_binary() {
    return QStringLiteral(STELVANE_BINARY_DIR "/src/StelvaneDesktop");
}

}  // namespace shell_test

}  // namespace stelvane
