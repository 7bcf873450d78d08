// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 300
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
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/helpers/localization.h"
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
    // The private folder of launches without a runtime folder.
    static std::string tmp_folder() { return "/tmp/stelvane-" + std::to_string(getuid()); }
    std::string socket_path() const { return run.file("StelvaneDesktop-single-instance"); }

    TempDir run, local, roaming;
    EnvGuard env;
};

const char* const KNOCKER_LINE =
    "[SINGLE_INSTANCE] Otra instancia ya está en ejecución; señalada para traer al frente. Saliendo.";
const char* const WAITING_LINE = "[SINGLE_INSTANCE] Otra instancia está arrancando; esperando su respuesta";

// A knock from another process, as a second launch makes it: what the
// instance answered ("" when nothing came within 10 s). The test's event loop
// runs meanwhile, so an instance of the test's own answers too.
std::string outside_knock(const std::string& path) {
    QProcess client;
    client.start("python3", {"-c",
                             "import socket, sys\n"
                             "s = socket.socket(socket.AF_UNIX)\n"
                             "s.settimeout(10)\n"
                             "s.connect(sys.argv[1])\n"
                             "s.sendall(b'raise')\n"
                             "try:\n"
                             "    sys.stdout.write(s.recv(16).decode())\n"
                             "except socket.timeout:\n"
                             "    pass\n",
                             QString::fromStdString(path)});
    wait_until([&] { return client.state() == QProcess::NotRunning; }, 30000);
    return client.readAllStandardOutput().toStdString();
}

// The program's box refusing to start: its text on standard output first,
// then the box, answered here; the exit code (-1: it did not end).
struct RefusedLaunch {
    int exit_code = -1;
    std::string out;
};
RefusedLaunch launch_refused(const QProcessEnvironment& env, const std::string& text) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(program_binary(), {"--target=local"});
    RefusedLaunch r;
    if (!program.waitForStarted(5000)) return r;
    if (wait_for_output(program, r.out, "[SINGLE_INSTANCE] " + text, 40000)) r.out += answer_message_box(program);
    if (program.state() != QProcess::NotRunning && !program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished(5000);
    } else if (program.exitStatus() == QProcess::NormalExit) {
        r.exit_code = program.exitCode();
    }
    r.out += program.readAllStandardOutput().toStdString();
    return r;
}

// The interface language a launch with `profile` as LOCALAPPDATA starts in.
void write_language(const TempDir& profile, const char* language) {
    std::filesystem::create_directories(profile.file("Stelvane/app/storage"));
    profile.write("Stelvane/app/storage/widget_config.json", std::string("{\"language\": \"") + language + "\"}");
}

// Who holds the lock file at `path` (0: nobody readable).
qint64 lock_holder(const QString& path) {
    QLockFile lock(path);
    qint64 pid = 0;
    QString host, application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

TEST_F(SingleInstanceTest, SecondLaunchOfTheProgramRaisesTheFirstAndExitsZero) {
    int raises = 0;
    auto guard = acquire_single_instance([&] { ++raises; }).guard;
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

// A launch with another TMPDIR still reaches the instance: the name lives in
// the runtime folder.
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

    TempDir other_tmp;
    QProcessEnvironment other_tmpdir = child_env();
    other_tmpdir.insert("TMPDIR", QString::fromStdString(other_tmp.path()));
    for (const QProcessEnvironment& env : {child_env(), other_tmpdir}) {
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
    auto guard = acquire_single_instance([&] { ++raises; }).guard;
    ASSERT_TRUE(guard && guard->listening());
    const QString path = QString::fromStdString(socket_path());
    ASSERT_EQ(_single_instance_server_name(), path);
    EXPECT_EQ(outside_knock(socket_path()), "ok");  // the instance says it has heard
    int expected = 1;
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
    auto guard = acquire_single_instance([] {}).guard;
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
}

// The name and the lock live in the desktop session's runtime folder when it
// is one (the user's own, closed to others), else in the private folder in
// /tmp; TMPDIR never moves them.
TEST_F(SingleInstanceTest, TheRuntimeFolderWhenItIsTheUsersOwnElseTheOneInTmp) {
    TempDir other;
    ASSERT_EQ(::chmod(other.path().c_str(), 0700), 0);
    const std::string open_folder = other.file("open");
    const std::string foreign = other.file("foreign");
    const std::string link = other.file("link");
    for (const std::string& folder : {open_folder, foreign}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the test runs as root";
    ASSERT_EQ(::symlink(run.path().c_str(), link.c_str()), 0);
    std::string deep = other.path();
    while (deep.size() < 100) deep += "/deeper-and-deeper";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    ASSERT_EQ(::chmod(deep.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::optional<std::string> runtime;  // nothing: unset
        bool used;                           // the runtime folder itself, else the one in /tmp
    };
    const std::vector<Case> cases = {
        {"ours, 0700", run.path(), true},
        {"unset", std::nullopt, false},
        {"empty", std::string(), false},
        {"missing", run.file("missing"), false},
        {"relative", std::string("run"), false},
        {"open to others", open_folder, false},
        {"another account's", foreign, false},
        {"a link to ours", link, false},
        {"too long for a socket name", deep, false},
    };
    for (const Case& c : cases) {
        if (c.runtime)
            env.set("XDG_RUNTIME_DIR", *c.runtime);
        else
            env.unset("XDG_RUNTIME_DIR");
        env.set("TMPDIR", local.path());
        LogCapture logs;
        const std::string folder = c.used ? *c.runtime : tmp_folder();
        EXPECT_EQ(_single_instance_dir().toStdString(), folder) << c.what;
        EXPECT_EQ(_single_instance_server_name().toStdString(), folder + "/StelvaneDesktop-single-instance") << c.what;
        EXPECT_EQ(_single_instance_lock_path().toStdString(), folder + "/StelvaneDesktop-single-instance.lock")
            << c.what;
        const bool warned = logs.contains_substring("[SINGLE_INSTANCE] XDG_RUNTIME_DIR=");
        EXPECT_EQ(warned, c.runtime && !c.runtime->empty() && !c.used) << c.what << "\n" << logs.dump();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(tmp_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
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

// The folder in /tmp made first by someone else (or opened up): a launch
// without a runtime folder can neither reach an instance nor keep a second
// one out, so it starts nothing and says why, in the streamer's language.
TEST_F(SingleInstanceTest, AHijackedFolderInTmpStopsTheLaunchWithABox) {
    namespace fs = std::filesystem;
    env.unset("XDG_RUNTIME_DIR");
    const std::string folder = tmp_folder();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* language;
        bool ours;  // a folder of ours that must stay untouched inside
    };
    TempDir target;
    const std::vector<Case> cases{
        {"another account's folder",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << "the test runs as root";
         },
         "es", false},
        {"a link to a folder of ours", [&] { ASSERT_EQ(::symlink(target.path().c_str(), folder.c_str()), 0); }, "en",
         false},
        {"a file", [&] { std::ofstream(folder) << "x"; }, "es", false},
        {"ours, open to everybody",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         "en", true},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        c.prepare();
        TempDir profile;
        write_language(profile, c.language);
        QProcessEnvironment launch_env = child_env();
        launch_env.insert("LOCALAPPDATA", QString::fromStdString(profile.path()));

        SingleInstanceAcquisition here = acquire_single_instance([] {});
        EXPECT_EQ(here.outcome, SingleInstanceAcquisition::Outcome::NoSafeFolder) << c.what;
        EXPECT_FALSE(here.guard) << c.what;
        EXPECT_EQ(here.folder.toStdString(), folder) << c.what;

        const std::string text = tr_in(c.language, "dialog.single_instance_unsafe_folder", {{"folder", folder}});
        const RefusedLaunch launch = launch_refused(launch_env, text);
        EXPECT_EQ(launch.exit_code, 1) << c.what << "\n" << launch.out;
        EXPECT_NE(launch.out.find("[SINGLE_INSTANCE] " + text), std::string::npos) << c.what << "\n" << launch.out;
        const std::string log = profile.read("Stelvane/error.log");
        EXPECT_EQ(log.find("CALLBACK_SERVER"), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find("HTTP_SERVER"), std::string::npos) << c.what << "\n" << log;
        // Nothing was put into the folder, nor into the one the link leads to.
        EXPECT_TRUE(fs::is_empty(target.path())) << c.what;
        if (c.ours) {
            EXPECT_TRUE(fs::is_empty(folder)) << c.what;
        }
        fs::remove_all(folder, ec);
    }
    EXPECT_NE(tr_in("es", "dialog.single_instance_unsafe_folder"), tr_in("en", "dialog.single_instance_unsafe_folder"));
}

// A first instance that holds the lock and the name but no longer answers (here
// stopped with SIGSTOP): after the wait, a second launch says so plainly and
// ends with 1 instead of opening a second island beside it. Once the first
// runs again it answers as before.
TEST_F(SingleInstanceTest, ASecondLaunchBesideAStoppedFirstSaysItDoesNotAnswerAndEndsWithOne) {
    QProcess first;
    first.setProcessEnvironment(child_env());
    first.start(program_binary(), {"--target=local"});
    ASSERT_TRUE(first.waitForStarted(5000));
    struct EndFirst {
        QProcess& p;
        ~EndFirst() {
            if (p.state() == QProcess::NotRunning) return;
            ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
            p.kill();
            p.waitForFinished(5000);
        }
    } end_first{first};
    ASSERT_TRUE(
        wait_until([&] { return first.state() == QProcess::NotRunning || _try_signal_existing_instance(); }, 60000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    const qint64 pid = first.processId();
    ASSERT_EQ(lock_holder(_single_instance_lock_path()), pid);

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    for (const char* language : {"es", "en"}) {
        TempDir profile;
        write_language(profile, language);
        QProcessEnvironment launch_env = child_env();
        launch_env.insert("LOCALAPPDATA", QString::fromStdString(profile.path()));
        const std::string text =
            tr_in(language, "dialog.single_instance_not_answering", {{"pid", std::to_string(pid)}});
        const RefusedLaunch second = launch_refused(launch_env, text);
        EXPECT_EQ(second.exit_code, 1) << language << "\n" << second.out;
        EXPECT_NE(second.out.find("[SINGLE_INSTANCE] " + text), std::string::npos) << second.out;
        EXPECT_EQ(second.out.find(KNOCKER_LINE), std::string::npos) << second.out;
        const std::string log = profile.read("Stelvane/error.log");
        EXPECT_NE(log.find("[SINGLE_INSTANCE] La instancia que tiene "), std::string::npos) << log;
        EXPECT_EQ(log.find("CALLBACK_SERVER"), std::string::npos) << log;
        EXPECT_EQ(log.find("HTTP_SERVER"), std::string::npos) << log;
        // The first keeps its lock and its name.
        EXPECT_EQ(lock_holder(_single_instance_lock_path()), pid);
        EXPECT_TRUE(std::filesystem::exists(socket_path()));
    }
    EXPECT_NE(tr_in("es", "dialog.single_instance_not_answering"), tr_in("en", "dialog.single_instance_not_answering"));

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
    EXPECT_TRUE(_try_signal_existing_instance(10000));
    ::kill(static_cast<pid_t>(pid), SIGINT);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 0);
}

// The lock held by another living process that never comes to listen (an
// instance stuck in its start): the launch waits for it, then ends with 1.
// It never takes the lock over, nor the name.
TEST_F(SingleInstanceTest, ALockHeldByAnotherLivingProcessIsNeverTakenOver) {
    auto lock = std::make_unique<QLockFile>(_single_instance_lock_path());
    ASSERT_TRUE(lock->tryLock(0));
    TempDir profile;
    write_language(profile, "es");
    QProcessEnvironment launch_env = child_env();
    launch_env.insert("LOCALAPPDATA", QString::fromStdString(profile.path()));
    const std::string text = tr_in("es", "dialog.single_instance_not_answering", {{"pid", std::to_string(::getpid())}});
    const RefusedLaunch second = launch_refused(launch_env, text);
    EXPECT_EQ(second.exit_code, 1) << second.out;
    EXPECT_NE(second.out.find(WAITING_LINE), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("[SINGLE_INSTANCE] " + text), std::string::npos) << second.out;
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(lock_holder(_single_instance_lock_path()), static_cast<qint64>(::getpid()));
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    EXPECT_EQ(profile.read("Stelvane/error.log").find("HTTP_SERVER"), std::string::npos);
}

// An instance whose server cannot listen (here a folder sits on its name) is
// unreachable: it lets the lock go, so the next launch is not kept waiting.
TEST_F(SingleInstanceTest, AnInstanceThatCannotListenLeavesTheLockToTheNextLaunch) {
    ASSERT_EQ(::mkdir(socket_path().c_str(), 0700), 0);
    StreamCapture out(1);
    auto first = acquire_single_instance([] {}, std::chrono::milliseconds(2000));
    ASSERT_EQ(first.outcome, SingleInstanceAcquisition::Outcome::Primary);
    ASSERT_TRUE(first.guard);
    EXPECT_FALSE(first.guard->listening());
    QLockFile probe(_single_instance_lock_path());
    EXPECT_TRUE(probe.tryLock(0)) << "the lock is free again";
    probe.unlock();
    auto next = acquire_single_instance([] {}, std::chrono::milliseconds(2000));
    out.restore();
    EXPECT_EQ(next.outcome, SingleInstanceAcquisition::Outcome::Primary) << out.text();
    EXPECT_EQ(out.text().find(WAITING_LINE), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("[SINGLE_INSTANCE] No se pudo escuchar en StelvaneDesktop-single-instance: "),
              std::string::npos)
        << out.text();
}

TEST_F(SingleInstanceTest, StaleSocketFromACrashedRunDoesNotBlock) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // the file stays, nothing listens

    EXPECT_FALSE(_try_signal_existing_instance());
    auto guard = acquire_single_instance([] {}).guard;
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->listening());
    EXPECT_EQ(outside_knock(socket_path()), "ok");
}

TEST_F(SingleInstanceTest, ReleaseStopsAnsweringAndUnlocks) {
    auto guard = acquire_single_instance([] {}).guard;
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
                 }).guard;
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
