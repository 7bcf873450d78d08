// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 120
#include "shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QWidget>
#include <csignal>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/log_capture.h"
#include "shell/shell_test_helpers.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

// Stand-ins with the class names the raise looks for (internal linkage, so
// they never clash with the program's own classes; in a namespace of their
// own because moc names them by their qualified name, which must not be the
// program's class when its header is in the same unity source).
namespace stand_ins {
class TransparentOverlay : public QWidget {
    Q_OBJECT
};
class WebViewAuthWindow : public QWidget {
    Q_OBJECT
};
class IslandLookalike : public TransparentOverlay {
    Q_OBJECT
};
}  // namespace stand_ins
using stand_ins::IslandLookalike;
using stand_ins::TransparentOverlay;
using stand_ins::WebViewAuthWindow;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_RUNTIME_DIR", run.path());
        env.set("LOCALAPPDATA", local.path());
        env.set("APPDATA", roaming.path());
    }
    QProcessEnvironment child_env() const { return QProcessEnvironment::systemEnvironment(); }
    static std::string folder() { return "/tmp/stelvane-" + std::to_string(getuid()); }
    static std::string socket_path() { return folder() + "/StelvaneDesktop-single-instance"; }

    TempDir run, local, roaming;
    EnvGuard env;
};

const char* const KNOCKER_LINE =
    "[SINGLE_INSTANCE] Otra instancia ya está en ejecución; señalada para traer al frente. Saliendo.";

TEST_F(SingleInstanceTest, SecondLaunchOfTheProgramRaisesTheFirstAndExitsZero) {
    int raises = 0;
    auto guard = acquire_single_instance([&] { ++raises; });
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->listening());

    QProcess second;
    second.setProcessEnvironment(child_env());
    second.start(program_binary(), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    ASSERT_TRUE(wait_until([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(second.readAllStandardOutput().toStdString().find(KNOCKER_LINE), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return raises == 1; }, 2000));

    // The second launch got as far as the guard and served nothing.
    const std::string log = local.read("Stelvane/error.log");
    EXPECT_NE(log.find("App iniciando frozen=True"), std::string::npos) << log;
    EXPECT_EQ(log.find("HTTP_SERVER"), std::string::npos) << log;
}

STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

// A launch from ssh, cron or an autostart may lack XDG_RUNTIME_DIR, or carry
// another one: it still reaches the instance started from the desktop.
TEST_F(SingleInstanceTest, TwoRealProcesses) {
    QProcess first;
    first.setProcessEnvironment(child_env());
    first.start(program_binary(), {"--target=local"});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string log = local.read("Stelvane/error.log");
            return log.find("HTTP_SERVER sirviendo en") != std::string::npos || first.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    QProcessEnvironment without_runtime_dir = child_env();
    without_runtime_dir.remove("XDG_RUNTIME_DIR");
    TempDir other_run;
    QProcessEnvironment other_runtime_dir = child_env();
    other_runtime_dir.insert("XDG_RUNTIME_DIR", QString::fromStdString(other_run.path()));
    QProcessEnvironment other_tmpdir = child_env();
    other_tmpdir.insert("TMPDIR", QString::fromStdString(other_run.path()));
    for (const QProcessEnvironment& env : {child_env(), without_runtime_dir, other_runtime_dir, other_tmpdir}) {
        const ProcessResult second = run_process(program_binary(), {}, env);
        EXPECT_TRUE(second.finished);
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_NE(second.out.find(KNOCKER_LINE), std::string::npos) << second.out;
        EXPECT_EQ(first.state(), QProcess::Running);
    }

    // Ctrl+C ends the first one through its event loop.
    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const std::string out = first.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("[HTTP_SERVER] Servidor de isla detenido; puerto "), std::string::npos) << out;
    // Its guard is released: nobody answers any more.
    EXPECT_FALSE(_try_signal_existing_instance());
}

TEST_F(SingleInstanceTest, AnyKnockRaisesWhateverItSends) {
    int raises = 0;
    auto guard = acquire_single_instance([&] { ++raises; });
    ASSERT_TRUE(guard && guard->listening());
    const QString path = QString::fromStdString(socket_path());
    ASSERT_EQ(_single_instance_server_name(), path);
    int expected = 0;
    for (const char* payload : {"b'raise'", "b'junk bytes'", "b''"}) {
        QProcess client;
        client.start("python3", {"-c", QString("import socket; s = socket.socket(socket.AF_UNIX); s.connect(%1); "
                                               "s.sendall(%2); s.close()")
                                           .arg("'" + path + "'", payload)});
        ++expected;
        // The knocker is a Python process: on a busy machine it alone takes seconds to start.
        EXPECT_TRUE(wait_until([&] { return raises == expected; }, 15000)) << payload;
        client.waitForFinished(3000);
    }
}

TEST_F(SingleInstanceTest, ServerNameIsPrivateToTheUser) {
    auto guard = acquire_single_instance([] {});
    ASSERT_TRUE(guard && guard->listening());
    struct stat st {};
    ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & (S_IRWXG | S_IRWXO), 0u);
    EXPECT_EQ(st.st_uid, getuid());
    // A restart replaces the process image: the listener must not survive it.
    const int fd = static_cast<int>(guard->server()->socketDescriptor());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    guard->release();
    // The folder is the user's alone.
    struct stat folder_st {};
    ASSERT_EQ(::lstat(folder().c_str(), &folder_st), 0);
    EXPECT_TRUE(S_ISDIR(folder_st.st_mode));
    EXPECT_EQ(folder_st.st_mode & 07777, 0700u);
    EXPECT_EQ(folder_st.st_uid, getuid());

    // The name depends on the user alone, never on the environment.
    for (const char* runtime : {"unset", "missing", "other"}) {
        if (std::string(runtime) == "unset")
            env.unset("XDG_RUNTIME_DIR");
        else
            env.set("XDG_RUNTIME_DIR", std::string(runtime) == "missing" ? run.file("missing") : local.path());
        env.set("TMPDIR", local.path());
        EXPECT_EQ(_single_instance_server_name().toStdString(), socket_path()) << runtime;
        // The lock lies beside the name, whatever TMPDIR says.
        EXPECT_EQ(_single_instance_lock_path().toStdString(), socket_path() + ".lock") << runtime;
    }
}

// An instance that has taken the lock but does not listen yet (it is still
// starting): a launch meanwhile, even with another TMPDIR, waits for it to
// answer instead of running as a second instance and taking its name.
TEST_F(SingleInstanceTest, ALaunchWhileTheFirstIsStartingIsAnsweredByIt) {
    auto lock = std::make_unique<QLockFile>(_single_instance_lock_path());
    ASSERT_TRUE(lock->tryLock(0));
    TempDir other_tmp;
    QProcessEnvironment env = child_env();
    env.insert("TMPDIR", QString::fromStdString(other_tmp.path()));
    QProcess second;
    struct EndSecond {
        QProcess& p;
        ~EndSecond() {
            if (p.state() == QProcess::NotRunning) return;
            p.kill();
            p.waitForFinished(5000);
        }
    } end_second{second};
    second.setProcessEnvironment(env);
    second.start(program_binary(), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    std::string out;
    const std::string waiting_line = "[SINGLE_INSTANCE] Otra instancia está arrancando; esperando su respuesta";
    wait_until(
        [&] {
            out += second.readAllStandardOutput().toStdString();
            return out.find(waiting_line) != std::string::npos || second.state() == QProcess::NotRunning;
        },
        30000);
    ASSERT_NE(out.find(waiting_line), std::string::npos) << "the launch did not wait for the lock's holder\n" << out;

    // Now the first one listens.
    int raises = 0;
    SingleInstanceGuard guard(std::move(lock), [&] { ++raises; });
    ASSERT_TRUE(guard.listening());
    ASSERT_TRUE(wait_until([&] { return second.state() == QProcess::NotRunning; }, 30000)) << out;
    out += second.readAllStandardOutput().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(out.find(KNOCKER_LINE), std::string::npos) << out;
    EXPECT_TRUE(wait_until([&] { return raises == 1; }, 2000));
    EXPECT_TRUE(guard.listening());
    EXPECT_EQ(local.read("Stelvane/error.log").find("HTTP_SERVER"), std::string::npos);
}

// The folder may have been made by someone else first (/tmp is shared): it
// is used only when it is a real folder of ours that nobody else can enter.
TEST_F(SingleInstanceTest, AForeignOrOpenFolderIsRefused) {
    const std::string name = "stelvane-" + std::to_string(getuid());
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> prepare;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"missing: created", [](const std::string&) {}, true},
        {"ours, 0700", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true},
        {"ours, 0755",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0755);
         },
         false},
        {"ours, 0777",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0777);
         },
         false},
        {"another user's",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << "the test runs as root";
         },
         false},
        {"a link to our own folder",
         [](const std::string& p) {
             const std::string target = p + "-target";
             ::mkdir(target.c_str(), 0700);
             ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const Case& c : cases) {
        TempDir parent;
        const std::string path = parent.file(name);
        c.prepare(path);
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        LogCapture logs;
        const QString folder = _single_instance_folder(QString::fromStdString(parent.path()));
        EXPECT_EQ(!folder.isEmpty(), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(folder.toStdString(), path) << c.what;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
            EXPECT_TRUE(logs.records().empty()) << logs.dump();
        } else {
            EXPECT_TRUE(logs.contains_substring("[SINGLE_INSTANCE] Carpeta " + path + " no segura")) << logs.dump();
            // Left exactly as it was found.
            struct stat after {};
            ASSERT_TRUE(existed);
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
            EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        }
    }
}

// With the real folder opened up, the program neither knocks nor listens in it
// (another account could be listening there), and goes on without the guard.
TEST_F(SingleInstanceTest, AnOpenFolderIsNeitherKnockedOnNorListenedIn) {
    ASSERT_FALSE(_single_instance_folder().isEmpty());
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    LogCapture logs;
    auto guard = acquire_single_instance([] {});
    const bool listening = guard && guard->listening();
    const bool knocked = _try_signal_existing_instance();
    struct stat st {};
    ::lstat(folder().c_str(), &st);
    ::chmod(folder().c_str(), 0700);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(listening);
    EXPECT_FALSE(knocked);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_TRUE(logs.contains_substring("[SINGLE_INSTANCE] Carpeta " + folder() + " no segura")) << logs.dump();
}

TEST_F(SingleInstanceTest, StaleSocketFromACrashedRunDoesNotBlock) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // the file stays, nothing listens

    EXPECT_FALSE(_try_signal_existing_instance());
    auto guard = acquire_single_instance([] {});
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->listening());
    EXPECT_TRUE(_try_signal_existing_instance());
}

TEST_F(SingleInstanceTest, ReleaseStopsAnsweringAndUnlocks) {
    auto guard = acquire_single_instance([] {});
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->lock_file()->isLocked());
    guard->release();
    EXPECT_FALSE(guard->listening());
    EXPECT_FALSE(_try_signal_existing_instance());
    QLockFile other(_single_instance_lock_path());
    EXPECT_TRUE(other.tryLock(0));
    other.unlock();
    guard->release();  // twice is harmless
}

TEST_F(SingleInstanceTest, AFailingRaiseIsReportedAndTheServerGoesOn) {
    int calls = 0;
    auto guard = acquire_single_instance([&] {
        ++calls;
        throw std::runtime_error("no window");
    });
    ASSERT_TRUE(guard);
    StreamCapture out(1);
    QProcess knocker;
    knocker.setProcessEnvironment(child_env());
    knocker.start(program_binary(), {});
    ASSERT_TRUE(wait_until([&] { return knocker.state() == QProcess::NotRunning; }, 30000));
    EXPECT_TRUE(wait_until([&] { return calls == 1; }, 2000));
    out.restore();
    EXPECT_NE(out.text().find("[SINGLE_INSTANCE] on_raise error: std::runtime_error: no window\n"), std::string::npos)
        << out.text();
    EXPECT_TRUE(guard->listening());
}

class RaiseWindowTest : public ::testing::Test {};

TEST_F(RaiseWindowTest, IslandOrSignInWindowWinsEvenWhenHidden) {
    QWidget visible_plain;
    visible_plain.show();
    IslandLookalike lookalike;  // derived: its own class name does not qualify
    TransparentOverlay island;  // hidden
    StreamCapture out(1);
    _raise_primary_window();
    out.restore();
    EXPECT_TRUE(island.isVisible());
    EXPECT_FALSE(lookalike.isVisible());
    EXPECT_EQ(out.text(), "[SINGLE_INSTANCE] Ventana existente traída al frente por segundo lanzamiento\n");
}

TEST_F(RaiseWindowTest, SignInWindowQualifiesToo) {
    QWidget visible_plain;
    visible_plain.show();
    WebViewAuthWindow sign_in;
    _raise_primary_window();
    EXPECT_TRUE(sign_in.isVisible());
}

TEST_F(RaiseWindowTest, OtherwiseTheFirstVisibleWindowAndOtherwiseNothing) {
    {
        QWidget hidden;
        QWidget shown;
        shown.show();
        StreamCapture out(1);
        _raise_primary_window();
        out.restore();
        EXPECT_FALSE(hidden.isVisible());
        EXPECT_EQ(out.text(), "[SINGLE_INSTANCE] Ventana existente traída al frente por segundo lanzamiento\n");
    }
    QWidget hidden;
    StreamCapture out(1);
    _raise_primary_window();
    out.restore();
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_EQ(out.text(), "");
}

}  // namespace

}  // namespace stelvane

#include "single_instance_test.moc"
