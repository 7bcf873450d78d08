// ctest: RESOURCE_LOCK port_8000 port_8085
// ctest: TIMEOUT 180
// The sign-in notifier's hand-off between real islands: the welcome island
// gives way to the main island once, a failure keeps it with the message
// shown, and a main island that cannot be built brings the welcome island back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "app/auth/auth_flows.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/auth_settings.h"
#include "app/auth/callback_server.h"
#include "base/event_loop_end.h"
#include "base/log_capture.h"
#include "island/controller/island_refs.h"
#include "island/controller/overlay_sign_in.h"
#include "island/island_test_support.h"
#include "net/http_client.h"
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"
#include "shell/auth_handoff.h"
#include "shell/shell_test_helpers.h"
#include "support/curl.h"
#include "support/env_guard.h"

namespace stelvane {

namespace {

using island_test::test_environment;

std::vector<TransparentOverlay*> islands() {
    std::vector<TransparentOverlay*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* o = qobject_cast<TransparentOverlay*>(w)) {
            if (!o->overlay_shut_down()) found.push_back(o);
        }
    }
    return found;
}

// The top-level widgets on show, for a failure's message.
std::string shown_windows() {
    std::string out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out += std::string(" ") + w->metaObject()->className() + " \"" + w->windowTitle().toStdString() + "\"" +
                   (w->isModal() ? " (modal)" : "");
    const QWidget* modal = QApplication::activeModalWidget();
    out += modal ? std::string("; active modal: ") + modal->metaObject()->className() : "; no active modal";
    return out;
}

// The welcome island offers its sign-in button: its page has loaded and the
// welcome state, which the island sends a moment after the load, has come.
// Before that, a sign-in's own states would be overtaken by it.
bool welcome_state_shown(TransparentOverlay* welcome) {
    if (!wait_until([&] { return welcome->page_loaded(); }, PAGE_LOAD_BOUND_MS)) return false;
    return wait_until(
        [&] {
            const std::optional<QVariant> action = island_test::js(
                welcome->island_web_page(), "document.getElementById('island-action').dataset.action || ''");
            return action && action->toString() == QStringLiteral("signIn");
        },
        30000);
}

// Keeps the title and text of the next message box the moment it is shown,
// then closes it. The box is caught by its Show event, not looked for now and
// then: a box whose modal loop ends before a look (a key from another client
// of the display, a quit of the event loop left pending by an earlier island)
// is still caught, so the test judges what was shown rather than how long it
// stayed.
struct BoxCloser final : QObject {
    BoxCloser() { qApp->installEventFilter(this); }
    ~BoxCloser() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show || shown) return false;
        shown = true;
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        // Posted: runs once the box's own loop (or, if that has ended already,
        // the caller's) takes events; a box gone by then is left alone.
        QPointer<QMessageBox> guard(box);
        QTimer::singleShot(0, box, [this, guard] {
            if (!guard) return;
            closed_here = true;
            guard->done(QMessageBox::Ok);
        });
        return false;
    }
    bool shown = false;
    bool closed_here = false;
    std::string title, text;
};

int run_until_quit(const std::function<void()>& action, int timeout_ms = 8000) {
    QTimer::singleShot(0, qApp, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(timeout_ms);
    return QApplication::exec();
}

// A loop started now ends at once with -1 only while a quit is pending.
bool event_loop_quit_pending() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    return probe.exec() == -1;
}

class AuthHandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        qApp->setQuitOnLastWindowClosed(false);
        set_island_factory([this](bool welcome) {
            if (!welcome && fail_main_) throw std::runtime_error("main island refused");
            return new TransparentOverlay(welcome, test_environment(config_.path()));
        });
        connect_sign_in_handlers(&notifier_);
    }
    void TearDown() override {
        set_current_auth_window(nullptr);
        // Collected first: an island takes its menus (top-level widgets too) with it.
        QList<QPointer<TransparentOverlay>> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* o = qobject_cast<TransparentOverlay*>(w)) found.append(o);
        }
        for (const QPointer<TransparentOverlay>& o : found) delete o.data();
        set_island_factory({});
        (void)stop_global_callback_server();
        // QCoreApplication::exit() outside any running loop is kept until the
        // next exec(): every later modal box would return at once, unseen.
        // It is said here, for the test that left it, and cleared, so the next
        // test starts with a loop that runs.
        if (event_loop_quit_pending()) {
            std::fprintf(stderr, "auth_handoff_test: %s left a quit of the event loop pending; cleared\n",
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
            run_until_quit([] { end_event_loop(); });
        }
    }
    void emit_from_thread(const std::function<void()>& emitter) {
        std::thread t(emitter);
        t.join();
    }

    TempDir config_;
    AuthNotifier notifier_;
    bool fail_main_ = false;
};

TEST_F(AuthHandoffTest, ACompletedSignInHandsOverOnceToTheMainIsland) {
    QPointer<TransparentOverlay> welcome = open_island(true);
    ASSERT_EQ(current_auth_window(), welcome.data());
    shell_test::StreamCapture out(1);
    emit_from_thread([&] { emit notifier_.auth_completed(Json{{"token", "t"}}); });
    ASSERT_TRUE(wait_until([&] { return !welcome; }, 20000));  // hidden, shut down, deleted
    EXPECT_EQ(current_auth_window(), nullptr);
    ASSERT_EQ(islands().size(), 1u);
    TransparentOverlay* main_island = islands().front();
    EXPECT_FALSE(main_island->welcome_mode());
    EXPECT_TRUE(main_island->isVisible());
    // A second completion (or one while signed in) finds no welcome island.
    emit_from_thread([&] { emit notifier_.auth_completed(Json::object()); });
    process_events_for(300);
    EXPECT_EQ(islands(), std::vector<TransparentOverlay*>{main_island});
    const std::string text = out.text();
    const std::string line = "[APP] Login desde callback: cerrando welcome y abriendo app principal...\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

TEST_F(AuthHandoffTest, AFailedSignInShowsTheMessageAndKeepsTheWelcomeIsland) {
    TransparentOverlay* welcome = open_island(true);
    ASSERT_TRUE(welcome_state_shown(welcome));
    welcome->_auth_in_progress = true;
    BoxCloser box;
    LogCapture logs;
    shell_test::StreamCapture out(1);
    emit_from_thread([&] { emit notifier_.auth_failed(QStringLiteral("El proveedor dijo que no")); });
    // A loaded machine can take long over the box; the test's own failures go to standard output
    // too, so the capture ends before anything is asserted.
    const bool boxed = wait_until([&] { return box.shown; }, 30000);
    const std::string printed = out.text();
    out.restore();
    ASSERT_TRUE(boxed) << printed << "\nwindows on show:" << shown_windows();
    EXPECT_EQ(box.title, "Stelvane Client");
    EXPECT_EQ(box.text, "El proveedor dijo que no");
    EXPECT_NE(printed.find("[APP] Login falló desde callback: El proveedor dijo que no\n"), std::string::npos);
    EXPECT_TRUE(logs.contains_substring("Evento recibido: set-session-closing")) << logs.dump();
    EXPECT_FALSE(welcome->_auth_in_progress);
    EXPECT_EQ(current_auth_window(), welcome);
    EXPECT_TRUE(welcome->isVisible());
    // A later sign-in still hands over.
    emit_from_thread([&] { emit notifier_.auth_completed(Json::object()); });
    ASSERT_TRUE(wait_until([&] { return islands().size() == 1 && !islands().front()->welcome_mode(); }, 20000));
}

TEST_F(AuthHandoffTest, ASignInThatNeverReturnsOrWhoseBrowserFailsLeadsBackToTheWelcomeIsland) {
    AuthSettings settings;
    settings.auth0_domain = "tenant.example.com";
    settings.auth0_client_id = "desktop";
    settings.auth0_callback_uri = "http://127.0.0.1:8085/auth/callback";
    settings.api_host = "http://127.0.0.1:9";
    set_auth_settings(settings);
    auto opener = std::make_shared<FakeUrlOpener>(true);
    set_url_opener(opener);
    set_auth_notifier(&notifier_);
    struct Restore {
        ~Restore() {
            set_auth_settings(std::nullopt);
            set_url_opener(nullptr);
            set_auth_notifier(nullptr);
        }
    } restore;
    TransparentOverlay* welcome = open_island(true);
    ASSERT_TRUE(welcome_state_shown(welcome));
    OverlaySignIn& sign_in = OverlaySignIn::of(*welcome);
    sign_in.set_timeout_ms(400);

    // The browser opened, and the sign-in never came back.
    LogCapture logs;
    welcome->subsystems().controller->open_auth0_login(*welcome);
    ASSERT_EQ(opener->urls().size(), 1u);
    EXPECT_TRUE(welcome->_auth_in_progress);
    EXPECT_EQ(sign_in.url(), opener->urls().front());
    ASSERT_TRUE(wait_until([&] { return !welcome->_auth_in_progress; }, 10000));
    EXPECT_TRUE(logs.contains_substring("El inicio de sesión no volvió")) << logs.dump();
    EXPECT_TRUE(wait_until([&] { return logs.contains_substring("Evento recibido: sign-in:timed-out"); }, 5000));
    EXPECT_TRUE(logs.contains_substring("Evento recibido: set-session-closing"));

    // The system could not open it: the address is offered, and "Back" ends the attempt.
    opener->set_answer(false);
    sign_in.set_timeout_ms(60000);
    welcome->subsystems().controller->open_auth0_login(*welcome);
    ASSERT_EQ(opener->urls().size(), 2u);
    EXPECT_TRUE(wait_until([&] { return logs.contains_substring("Evento recibido: set-sign-in-link"); }, 5000));
    EXPECT_TRUE(welcome->_auth_in_progress);
    EXPECT_TRUE(sign_in.copy_link());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), opener->urls().back());
    sign_in.cancel();
    EXPECT_FALSE(welcome->_auth_in_progress);
    // A completion that comes anyway (the service's page, by the older JSON login) still hands over.
    emit_from_thread([&] { emit notifier_.auth_completed(Json::object()); });
    ASSERT_TRUE(wait_until([&] { return islands().size() == 1 && !islands().front()->welcome_mode(); }, 20000));
}

// The sign-in tests below run the real callback server against a tenant
// that cannot be reached: a code whose state is open gets as far as the
// token request (502), one whose state is not is refused as an invalid
// session (400) before anything leaves the machine.
class SignInAttemptTest : public AuthHandoffTest {
protected:
    void SetUp() override {
        AuthHandoffTest::SetUp();
        AuthSettings settings;
        settings.auth0_domain = "127.0.0.1:9";
        settings.auth0_client_id = "desktop";
        settings.auth0_callback_uri = "http://127.0.0.1:8085/auth/callback";
        settings.api_host = "http://127.0.0.1:9";
        settings.request_timeout_ms = 2000;
        set_auth_settings(settings);
        set_auth_notifier(&notifier_);
    }
    void TearDown() override {
        AuthHandoffTest::TearDown();
        set_auth_settings(std::nullopt);
        set_url_opener(nullptr);
        set_auth_notifier(nullptr);
    }
    static std::string state_of(const std::string& url) {
        const std::size_t at = url.find("&state=");
        if (at == std::string::npos) return "";
        const std::size_t end = url.find('&', at + 7);
        return url.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    }
    // What the callback server answers a code brought back with `state`, from
    // this account; as root it also checks that another local account, uid
    // 65534, gets 403 whatever the state.
    static int redeem(const std::string& state) {
        const std::string url = "http://127.0.0.1:8085/auth/callback?code=someone-elses-code&state=" + state;
        if (::geteuid() == 0) {
            const CurlAnswer other =
                curl_answer(url, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            EXPECT_EQ(other.status, 403) << "uid 65534 with the state of " << state;
        }
        return http_get(url, {}, 20000).status;
    }
    // Runs the event loop until a timer armed now for `ms` has fired: every
    // timer due earlier has had its turn by then.
    static void let_timers_due_within(int ms) {
        bool fired = false;
        QTimer::singleShot(ms, qApp, [&fired] { fired = true; });
        ASSERT_TRUE(wait_until([&] { return fired; }, ms + 60000));
    }
};

TEST_F(SignInAttemptTest, AnAttemptLeftBehindRedeemsNoCodeAndItsTimeOutEndsNothingLater) {
    auto opener = std::make_shared<FakeUrlOpener>(true);
    set_url_opener(opener);
    TransparentOverlay* welcome = open_island(true);
    ASSERT_TRUE(welcome_state_shown(welcome));
    OverlaySignIn& sign_in = OverlaySignIn::of(*welcome);
    const auto press_sign_in = [&] {
        welcome->subsystems().controller->open_auth0_login(*welcome);
        const std::string state = state_of(opener->urls().back());
        EXPECT_FALSE(state.empty());
        return state;
    };

    // Given up by the island's time-out.
    sign_in.set_timeout_ms(300);
    const std::string timed_out = press_sign_in();
    ASSERT_TRUE(wait_until([&] { return !welcome->_auth_in_progress; }, 30000));
    EXPECT_EQ(pending_auth_flow_count(), 0u);
    EXPECT_EQ(redeem(timed_out), 400);

    // Replaced by a new press, then cancelled: neither state redeems a code.
    sign_in.set_timeout_ms(300);
    const std::string replaced = press_sign_in();
    const std::string cancelled = press_sign_in();
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_EQ(redeem(replaced), 400);
    sign_in.cancel();
    EXPECT_EQ(pending_auth_flow_count(), 0u);
    EXPECT_EQ(redeem(cancelled), 400);

    // The attempt after them lives its own time: their time-outs, due now,
    // end nothing of it, and its state is the one open.
    sign_in.set_timeout_ms(10 * 60 * 1000);
    LogCapture logs;
    const std::string current = press_sign_in();
    let_timers_due_within(600);
    EXPECT_TRUE(welcome->_auth_in_progress);
    EXPECT_FALSE(logs.contains_substring("El inicio de sesión no volvió")) << logs.dump();
    EXPECT_FALSE(logs.contains_substring("Evento recibido: set-session-closing")) << logs.dump();
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    EXPECT_EQ(redeem(current), 502);  // the tenant cannot be reached; the flow was found and is spent
    EXPECT_TRUE(welcome->_auth_in_progress);
}

// No browser on the machine: xdg-open ends in failure at once. The island
// offers the address to copy instead of showing "connecting" for minutes.
TEST_F(SignInAttemptTest, ABrowserThatCannotBeOpenedGetsTheAddressOffered) {
    TempDir bin;
    bin.write("xdg-open", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/asked\"\nexit 3\n");
    ASSERT_EQ(::chmod(bin.file("xdg-open").c_str(), 0755), 0);
    EnvGuard env;
    const char* path = std::getenv("PATH");
    env.set("PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin"));
    set_url_opener(nullptr);  // the platform's: xdg-open, watched

    TransparentOverlay* welcome = open_island(true);
    ASSERT_TRUE(welcome_state_shown(welcome));
    OverlaySignIn& sign_in = OverlaySignIn::of(*welcome);
    sign_in.set_timeout_ms(10 * 60 * 1000);
    LogCapture logs;
    welcome->subsystems().controller->open_auth0_login(*welcome);
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("Evento recibido: set-sign-in-link"); }, 30000))
        << "xdg-open was asked: " << bin.read("asked") << "\n"
        << logs.dump();
    EXPECT_EQ(bin.read("asked"), sign_in.url() + "\n");
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
                              "[AUTH] No se pudo abrir el navegador del sistema; la isla ofrece la dirección para "
                              "copiarla"));
    EXPECT_TRUE(welcome->_auth_in_progress);
    EXPECT_EQ(pending_auth_flow_count(), 1u);
    // The receipt of the address says how much came, not what.
    EXPECT_FALSE(logs.contains_substring("state=")) << logs.dump();
    EXPECT_FALSE(logs.contains_substring("code_challenge")) << logs.dump();
    // The page shows the address for the copy.
    std::string shown;
    EXPECT_TRUE(wait_until(
        [&] {
            const std::optional<QVariant> v = island_test::js(
                welcome->island_web_page(),
                "document.getElementById('sign-in-link').hidden ? '' : document.getElementById('sign-in-url').value");
            shown = v ? v->toString().toStdString() : "";
            return shown == sign_in.url();
        },
        20000))
        << shown;
}

TEST_F(AuthHandoffTest, AMainIslandThatCannotBeBuiltBringsTheWelcomeIslandBack) {
    QPointer<TransparentOverlay> welcome = open_island(true);
    fail_main_ = true;
    LogCapture logs;
    emit_from_thread([&] { emit notifier_.auth_completed(Json::object()); });
    ASSERT_TRUE(wait_until([&] { return !welcome && current_auth_window() != nullptr; }, 20000));
    EXPECT_TRUE(current_auth_window()->welcome_mode());
    EXPECT_TRUE(current_auth_window()->isVisible());
    ASSERT_EQ(islands().size(), 1u);
    EXPECT_TRUE(logs.contains_substring("[APP] No se pudo abrir la isla principal tras el login: ")) << logs.dump();
}

TEST_F(AuthHandoffTest, TheSignedOutQuitGoesThroughTheIslandOrStopsTheServerItself) {
    ASSERT_TRUE(start_global_callback_server(&notifier_));
    EXPECT_EQ(run_until_quit([] { _quit_app(); }), 0);
    EXPECT_FALSE(callback_server_running());

    TransparentOverlay* welcome = open_island(true);
    ASSERT_TRUE(start_global_callback_server(&notifier_));
    EXPECT_EQ(run_until_quit([] { _quit_app(); }), 0);
    EXPECT_TRUE(welcome->quit_in_progress());
    EXPECT_TRUE(welcome->overlay_shut_down());
    EXPECT_FALSE(callback_server_running());
}

}  // namespace

}  // namespace stelvane
