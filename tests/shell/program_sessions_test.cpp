// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// ctest: TIMEOUT 300
// The built program started for real under Xvfb with a temporary profile:
// which island the stored session opens, the second launch, a taken callback
// port, and Ctrl+C and the signals a desktop session sends as it ends.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <cstring>

#include "app/storage/storage_key.h"
#include "app/storage/user_storage.h"
#include "base/base64url.h"
#include "base/json.h"
#include "shell/shell_test_helpers.h"
#include "shell/single_instance.h"
#include "support/env_guard.h"
#include "support/file_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

using namespace shell_test;

namespace {

// Starts the built binary as a child process and judges it from outside: by its standard output,
// its error.log, its exit code, and the files, lock and socket it leaves. SetUp points the
// environment at temporary folders and Program copies that environment when constructed, so a test
// stores its session first and starts the program afterwards. It then waits for the line that
// shows which island opened, and ends the program with a signal. The environment registered here
// holds a lock for the whole run, because launches from another test binary would answer to the
// same single-instance name.
STELVANE_FILE_ENVIRONMENT(new SingleInstanceTurn);

// Wall-clock seconds since the epoch, the unit of a JWT's exp claim; a steady clock counts from
// another origin, so it could not be compared with it.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Only the payload varies with `exp`: the first and last parts are constants, so the signature is
// not computed over the payload.
std::string jwt_expiring_at(double exp) {
    // The cast drops the fraction, so 1000.7 is written as 1000. JWT parts carry no base64
    // padding, hence the stripping of '=' below.
    std::string payload = base64url_encode(Json{{"sub", "user-1"}, {"exp", static_cast<long long>(exp)}}.dump());
    while (!payload.empty() && payload.back() == '=') payload.pop_back();
    return "eyJhbGciOiJIUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

// The program under test, its standard output gathered as it comes.
class Program {
public:
    // The environment is copied here, so later changes to it do not reach the child. A constructor
    // cannot return a failed start: it is kept in started_, which tests assert before anything
    // else.
    explicit Program(const QStringList& args = {"--target", "local"}) {
        process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process_.start(program_binary(), args);
        started_ = process_.waitForStarted(5000);
    }
    // A failed ASSERT leaves the test early with the program still running; killing it here keeps
    // it from holding port 8085 and the lock into the next test.
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool started() const { return started_; }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Each read drains what QProcess has buffered, so the text is appended to out_: searches then
    // cover the output from the start, even after the program has ended.
    const std::string& out() {
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    // No event loop runs here, so waitForReadyRead() is what moves the output along. The wait also
    // stops when the program ends, to avoid sitting out the timeout; the second search tells
    // whether `part` came or the program merely ended.
    bool wait_out(const std::string& part, int timeout_ms = 30000) {
        return wait_until(
                   [&] {
                       process_.waitForReadyRead(20);
                       return out().find(part) != std::string::npos || process_.state() == QProcess::NotRunning;
                   },
                   timeout_ms) &&
               out().find(part) != std::string::npos;
    }
    // Ctrl+C (or another signal), then the exit code (-1: did not end normally).
    int interrupt(int signal = SIGINT) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        // A program killed by the signal's default action gives -1 here, so an expected 0 proves
        // that it handled the signal and quit by itself.
        return finish();
    }
    // Gives -1 both for a program still running at the timeout and for one that crashed; running()
    // tells them apart. It can be called again: once the program has ended, it returns the same
    // code at once.
    int finish(int timeout_ms = 15000) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeout_ms)) return -1;
        out();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    bool started_ = false;
    std::string out_;
};

class ProgramSessionTest : public ::testing::Test {
protected:
    // The child inherits these same values, so it looks for the session where store_session()
    // writes it and with the same storage secret.
    void SetUp() override {
        env.set("XDG_RUNTIME_DIR", run.path());
        env.set("LOCALAPPDATA", local.path());
        env.set("APPDATA", roaming.path());
        env.set("COMPUTERNAME", "TESTHOST");
        env.set("USERNAME", "tester");
        env.set("STELVANE_STORAGE_SECRET", "session-test-secret");
        env.unset("STELVANE_ENV");
        env.unset("STELVANE_DEBUG");
    }
    std::string session_file() const { return roaming.path() + "/Stelvane/user_data.enc"; }
    // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not
    // the calling test.
    void store_session(const std::string& jwt) {
        UserStorageSettings settings;
        settings.data_file = session_file();
        settings.storage_secret = storage_secret();
        settings.key_names = storage_key_names();
        UserStorage store(settings);
        const double now = now_seconds();
        // The provider's expires_at is an hour ahead whatever `jwt` says, so the JWT's own exp is
        // the only expiry that differs between tests.
        ASSERT_TRUE(store.save_user_data(Json{{"access_token", "provider-access"},
                                              {"refresh_token", "provider-refresh"},
                                              {"id_token", ""},
                                              {"expires_at", now + 3600},
                                              {"token", jwt},
                                              {"jwt", jwt},
                                              {"timestamp", now},
                                              {"user", Json{{"id", "user-1"}, {"name", "Ana"}}},
                                              {"clientType", "Quenz"}}));
    }
    std::string log() const { return local.read("Stelvane/error.log"); }
    // `part` in the log past its first `from` bytes (what earlier runs wrote).
    bool wait_log(const std::string& part, int timeout_ms = 30000, std::size_t from = 0) const {
        return wait_until(
            [&] {
                // Another process writes the log, so it is read anew at each poll. With `from` =
                // 500 and a log of 500 bytes nothing new has come yet.
                const std::string text = log();
                return text.size() > from && text.find(part, from) != std::string::npos;
            },
            timeout_ms);
    }

    // A test's Program is local to its body, so the child is gone before these folders are
    // destroyed.
    TempDir run, local, roaming;
    EnvGuard env;
};

// This line is looked for in standard output, the two events below in error.log.
const char* const WELCOME_LINE = "Iniciando flujo de autenticación (island welcome)...";
const char* const WELCOME_STATE = "Evento recibido: set-session-closing";
const char* const MAIN_STATE = "Evento recibido: set-reconnecting";

TEST_F(ProgramSessionTest, WithoutASessionTheWelcomeIslandOpens) {
    Program program;
    ASSERT_TRUE(program.started());
    // The start-up lines checked next are expected before this event, so they need no wait of
    // their own.
    ASSERT_TRUE(wait_log(WELCOME_STATE)) << log() << program.out();
    EXPECT_NE(program.out().find(WELCOME_LINE), std::string::npos);
    EXPECT_NE(program.out().find("[CALLBACK_SERVER] Servidor de callback en http://127.0.0.1:8085/auth/callback"),
              std::string::npos);
    EXPECT_EQ(program.interrupt(), 0);
    // At quit the callback server stops before the single-instance guard goes.
    EXPECT_TRUE(wait_log("[CALLBACK_SERVER] Servidor detenido; puerto 8085 liberado", 2000)) << log();
    EXPECT_LT(connect_to(8085), 0);
}

TEST_F(ProgramSessionTest, AValidSessionOpensTheMainIslandDirectly) {
    store_session(jwt_expiring_at(now_seconds() + 3600));
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_log(MAIN_STATE)) << log() << program.out();
    // Absence means something only after the main island's event: by then the choice is made, and
    // a missing line is not just late.
    EXPECT_EQ(program.out().find(WELCOME_LINE), std::string::npos);
    EXPECT_EQ(program.out().find("[AUTH]"), std::string::npos);
    EXPECT_EQ(log().find(WELCOME_STATE), std::string::npos);
    EXPECT_EQ(program.interrupt(), 0);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(session_file())));
}

TEST_F(ProgramSessionTest, AnExpiredBackendTokenClearsTheSessionAndOpensTheWelcomeIsland) {
    // With now = 1000 the JWT expired at 940 while the provider's expires_at is 4600, so the JWT
    // alone must end the session.
    store_session(jwt_expiring_at(now_seconds() - 60));
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_log(WELCOME_STATE)) << log() << program.out();
    // Searching for both lines as one string also proves that they are adjacent and in this order.
    EXPECT_NE(
        program.out().find("[AUTH] JWT expirado, borrando sesión y mostrando login\n" + std::string(WELCOME_LINE)),
        std::string::npos)
        << program.out();
    // Checked before the interrupt, so the file was removed at start-up and not on quitting.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(session_file())));
    EXPECT_EQ(program.interrupt(), 0);
}

TEST_F(ProgramSessionTest, AnUnreadableSessionFileOpensTheWelcomeIslandAndStays) {
    roaming.write("Stelvane/user_data.enc", "not a fernet token");
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_log(WELCOME_STATE)) << log() << program.out();
    EXPECT_NE(program.out().find(WELCOME_LINE), std::string::npos);
    EXPECT_EQ(program.out().find("[AUTH] JWT expirado"), std::string::npos);
    EXPECT_EQ(program.interrupt(), 0);
    // Unlike an expired session, a file that cannot be read is left byte for byte as it was.
    EXPECT_EQ(roaming.read("Stelvane/user_data.enc"), "not a fernet token");
}

TEST_F(ProgramSessionTest, SigtermAndSighupEndLikeCtrlCWithZeroAndLeaveNoLockOrSocket) {
    // Both names are asked for after SetUp has set XDG_RUNTIME_DIR, so that they match the
    // child's.
    const QString lock = _single_instance_lock_path();
    const QString socket = _single_instance_server_name();
    ASSERT_FALSE(lock.isEmpty());
    ASSERT_FALSE(socket.isEmpty());
    struct Case {
        int signal;
        bool signed_in;
    };
    // The signed-out cases must come first: the stored session stays on disk between rounds, and a
    // later signed-out round would open the main island.
    for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGTERM, true}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.signed_in ? ", signed in" : ", signed out"));
        if (c.signed_in) store_session(jwt_expiring_at(now_seconds() + 3600));
        // The four runs append to one log; without this offset the second round would find the
        // first round's event and go on too early.
        const std::size_t from = log().size();
        Program program;
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(wait_log(c.signed_in ? MAIN_STATE : WELCOME_STATE, 30000, from)) << log() << program.out();
        // Seeing both files now makes their absence after the signal a removal.
        ASSERT_TRUE(QFile::exists(lock));
        ASSERT_TRUE(QFile::exists(socket));
        EXPECT_EQ(program.interrupt(c.signal), 0) << program.out();
        EXPECT_NE(log().find("[CALLBACK_SERVER] Servidor detenido; puerto 8085 liberado", from), std::string::npos)
            << log();
        EXPECT_FALSE(QFile::exists(lock));
        EXPECT_FALSE(QFile::exists(socket));
        EXPECT_LT(connect_to(8085), 0);
        // A clean end keeps the session for the next start.
        EXPECT_EQ(QFile::exists(QString::fromStdString(session_file())), c.signed_in);
    }
}

TEST_F(ProgramSessionTest, ASecondLaunchRaisesTheFirstAndEndsWithZero) {
    Program first;
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_log(WELCOME_STATE)) << log();
    const std::size_t log_size = log().size();
    const ProcessResult second = run_process(program_binary(), {"--target", "local"});
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(second.out.find("[SINGLE_INSTANCE] Otra instancia ya está en ejecución; señalada para traer al frente. "
                              "Saliendo.\n"),
              std::string::npos)
        << second.out;
    // It neither bound the callback port nor opened an island.
    EXPECT_EQ(second.out.find("[CALLBACK_SERVER]"), std::string::npos);
    EXPECT_EQ(second.out.find(WELCOME_LINE), std::string::npos);
    // The first program may report the raise after the second has already ended, hence a wait and
    // not a plain search.
    EXPECT_TRUE(first.wait_out("[SINGLE_INSTANCE] Ventana existente traída al frente por segundo lanzamiento", 10000))
        << first.out();
    // Both runs share error.log, and the first one's own start-up lines lie before log_size.
    EXPECT_EQ(log().substr(log_size).find("HTTP_SERVER sirviendo"), std::string::npos);
    EXPECT_EQ(first.interrupt(), 0);
}

TEST_F(ProgramSessionTest, ATakenCallbackPortShowsTheBoxAndEndsWithOne) {
    // The port must be taken before the program starts, and stays held until it has ended.
    const int held = hold_port(8085);
    ASSERT_GE(held, 0);
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_out("[CALLBACK_SERVER] ❌ ")) << program.out();
    // The box is modal and waits for the user; the test answers it (the
    // program's only visible window; other tests may show theirs meanwhile).
    const QString pid = QString::number(program.pid());
    std::string answers;
    // A key press can miss the box, so it is tried up to ten times; the 10 s limit stops an
    // xdotool that waits for a window that never comes.
    for (int attempt = 0; attempt < 10 && program.running(); ++attempt) {
        const ProcessResult key = run_process("xdotool",
                                              {"search", "--sync", "--all", "--onlyvisible", "--pid", pid, "--name",
                                               "Stelvane", "windowfocus", "--sync", "key", "Return"},
                                              QProcessEnvironment::systemEnvironment(), 10000);
        answers += key.err;
        // The key that closes the box can still end in an X error for the
        // window gone meanwhile: whether the program ended is what counts.
        program.finish(2000);
        if (!program.running()) break;
    }
    // If the program still runs after the tries, this gives -1 and the test fails.
    EXPECT_EQ(program.finish(), 1) << program.out() << answers;
    ::close(held);
    EXPECT_EQ(program.out().find(WELCOME_LINE), std::string::npos);
    EXPECT_EQ(log().find("HTTP_SERVER sirviendo"), std::string::npos);
    EXPECT_NE(log().find("[CALLBACK_SERVER] Puerto 8085 ocupado: "), std::string::npos) << log();
}

}  // namespace

}  // namespace stelvane
