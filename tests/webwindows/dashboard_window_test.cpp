// ctest: TIMEOUT 300
// The preferences window in real web views on a private X server, against the
// express stand-in of the frontend (whose /preferences answers only the
// interceptor's Bearer and resets the connection otherwise) and the stand-in
// identity provider: the session, the bridge and the page's requests in the
// frontend's documents only; one session recovery per error cycle, on a worker
// thread, then the error page whose Retry loads the window's own URL; the
// keys; and a close that ends the page's renderer process. No island runs in
// this binary: the bridge relaunches the process directly (recorded here).
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/auth/auth_test_support.h"
#include "app/helpers/localization.h"
#include "app/storage/user_storage.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "support/file_environment.h"
#include "support/private_display.h"
#include "support/temp_dir.h"
#include "web_window_test_support.h"
#include "webwindows/dashboard_window.h"
#include "webwindows/web_window_page.h"
#include "webwindows/web_windows_environment.h"

namespace stelvane {
namespace {

using web_test::js;
using web_test::js_json;
using web_test::js_true;
using web_test::recorded_lines;

// Built at namespace scope, ahead of the test bodies; the first test asserts ok() before it relies
// on the display.
const PrivateDisplayRequest dashboard_window_display({"1920x1080x24", "1280x720x24"}, false);

// Set before anything reads them: the stand-in browser first on PATH, the
// session file in a throw-away folder, and the session store pointed at the
// stand-in identity provider (the store is made once per process).
struct PreferencesProcess {
    // Members are destroyed in reverse order: the identity provider goes first, then the
    // environment is restored, and the folder those variables point into is removed last.
    TempDir dir;
    EnvGuard env;
    std::unique_ptr<FakeIdentityProvider> idp;
    // Counts calls of the relaunch hook, which stands in for a real relaunch. It grows through the
    // whole run, so tests compare it with a value read just before.
    int relaunches = 0;
    PreferencesProcess() {
        const char* path = std::getenv("PATH");
        // The fixture folder is put in front of the existing PATH, so its programs win while
        // others are still found. getenv gives null for an unset variable, hence the fallback.
        env.set("PATH", std::string(STELVANE_TEST_FIXTURES) + "/webwindows/bin:" + (path ? path : "/usr/bin:/bin"));
        // The same folder in which opened() looks for opened.txt.
        env.set("STELVANE_TEST_BROWSER_DIR", dir.path());
        env.set("APPDATA", dir.file("roaming"));
        env.set("LOCALAPPDATA", dir.file("local"));
        idp = std::make_unique<FakeIdentityProvider>();
        // A provider that did not start leaves these variables untouched. The recovery test
        // asserts ready() and prints the provider's error.
        if (idp->ready()) {
            env.set("STELVANE_AUTH0_DOMAIN", idp->domain());
            env.set("STELVANE_AUTH0_CLIENT_ID", "desktop-client");
            env.set("STELVANE_API_HOST", idp->backend_url());
        }
        WebWindowsEnvironment environment;
        // Both hooks capture this, so the object must keep its address for as long as they are
        // installed. Its one instance is the static in preferences_process().
        environment.config_dir = [this] { return dir.file("config"); };
        environment.relaunch_process = [this] { ++relaunches; };
        set_web_windows_environment(environment);
    }
    std::vector<std::string> opened() const { return recorded_lines(dir.file("opened.txt")); }
};
PreferencesProcess& preferences_process() {
    // Built on the first call and shared afterwards, so the variables are set once and the
    // counters carry over from test to test.
    static PreferencesProcess instance;
    return instance;
}
STELVANE_FILE_SETUP([] { preferences_process(); });

constexpr const char* PREFERENCES_TOKEN = "eyJ.pref-token";

using web_test::frontend;

void accept_token(const std::string& token) {
    const std::size_t from = frontend().peer().line_count();
    // An empty token is sent as JSON null, after which the tests expect each load to be refused.
    // The count taken beforehand keeps the wait from matching the reply to an earlier call.
    frontend().peer().command({{"cmd", "preferences"}, {"token", token.empty() ? Json() : Json(token)}});
    frontend().peer().wait_for([](const Json& j) { return j.value("type", "") == "preferences-set"; }, 5000, from);
}

// Scans the peer's whole log, so the result covers earlier tests too and is meaningful as a
// difference. A "preferences" line without an "accepted" field counts as refused.
std::vector<Json> preference_requests(bool accepted) {
    std::vector<Json> found;
    for (const Json& line : frontend().peer().lines())
        if (line.value("type", "") == "preferences" && line.value("accepted", false) == accepted) found.push_back(line);
    return found;
}

std::string preferences_url() {
    // Two query parameters, so that the Retry check can tell whether the whole address came back
    // and not just its path.
    return frontend().frontend() + "/preferences?clientType=Quenz&bridgePort=3002";
}

DashboardWindowOptions options() {
    DashboardWindowOptions o;
    // The origin that decides which documents get the session and the bridge; the test with a
    // foreign page relies on it differing from that page's.
    o.frontend_origin = frontend().frontend();
    o.api_origin = frontend().api();
    return o;
}

// Deletes itself when closed: held through a guarded pointer.
QPointer<DashboardWindow> open_window(const std::string& url, const std::string& token,
                                      DashboardWindowOptions o = options()) {
    // Nothing owns the new window here. A test pairs the pointer with a Closer so that an early
    // return from an ASSERT still deletes it.
    return QPointer<DashboardWindow>(new DashboardWindow(url, token, true, std::move(o)));
}

// Declare it after the pointer it refers to: locals are destroyed in reverse, so the pointer is
// still alive when the destructor reads it. If the window has already deleted itself, the pointer
// is null and the delete does nothing.
struct Closer {
    QPointer<DashboardWindow>& w;
    ~Closer() { delete w.data(); }
};

QWebEnginePage* page_of(DashboardWindow& w) {
    return w.web_view()->page();
}

// The listeners run after each successful load of a frontend document.
bool wait_listening(DashboardWindow& w, int timeout_ms = 20000) {
    // Just after a reload the old document may still answer true. Where that matters, the tests
    // first wait for the new request in the peer's log and only then call this.
    return wait_until([&] { return js_true(page_of(w), "window.__stelvaneDashboardExternalBridge === true"); },
                      timeout_ms);
}

bool wait_error_page(DashboardWindow& w, int timeout_ms = 30000) {
    // The address can change before the document has been parsed, so the Retry button is awaited
    // separately. The second wait adds up to 10 seconds to timeout_ms.
    return wait_until([&] { return w.web_view() && w.web_view()->url().scheme() == "data"; }, timeout_ms) &&
           wait_until([&] { return js_true(page_of(w), "!!document.querySelector('.retry-button')"); }, 10000);
}

// The event name is quoted as a JSON string, but detail is pasted in as a JavaScript expression.
// That lets callers pass "{url: 42}" or "null", and means they must quote text themselves.
void dispatch(DashboardWindow& w, const std::string& event, const std::string& detail) {
    js(page_of(w),
       "window.dispatchEvent(new CustomEvent(" + py_dumps(Json(event)) + ", {detail: " + detail + "})); true");
}

int bootstrap_scripts(DashboardWindow& w) {
    return static_cast<int>(page_of(w)->scripts().find(DashboardWindow::SCRIPT_NAME).size());
}

void press(QWidget& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    // sendEvent delivers before it returns, so a caller can read the zoom factor on the next line.
    // The key goes to the window itself, not to the web view inside it.
    QCoreApplication::sendEvent(&w, &event);
}

void store_expired_session() {
    // The refresh token is what a recovery can trade for a new session; the expired token is
    // stored under both names.
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", "expired-token"},
                                               {"token", "expired-token"},
                                               {"refresh_token", "provider-rt-7"},
                                               {"user", {{"id", "u-1"}}}}));
}

TEST(DashboardWindow, OpensWithTheSessionAndItsBridgeInTheFrontendDocument) {
    ASSERT_TRUE(dashboard_window_display.ok());
    ASSERT_TRUE(frontend().ok());
    accept_token(PREFERENCES_TOKEN);
    // Counted before the window opens. If it is 3 here, the first load makes it 4 and the F5 at
    // the end makes it 5.
    const std::size_t accepted_before = preference_requests(true).size();
    QPointer<DashboardWindow> window = open_window(preferences_url(), PREFERENCES_TOKEN);
    Closer closer{window};
    EXPECT_EQ(window->windowTitle(), "Stelvane - Preferences");
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    // Closing this window must not count towards ending the application; the last test checks the
    // effect.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    ASSERT_TRUE(wait_listening(*window));
    QWebEnginePage* page = page_of(*window);
    EXPECT_TRUE(js_true(page, "document.title === 'preferences'"));
    // The peer's line can arrive after the page is already up, so the count is awaited.
    ASSERT_TRUE(wait_until([&] { return preference_requests(true).size() == accepted_before + 1; }, 5000));
    const std::vector<Json> accepted = preference_requests(true);
    EXPECT_EQ(accepted.back()["authorization"], Json::array({std::string("Bearer ") + PREFERENCES_TOKEN}));
    EXPECT_EQ(js_json(page, "window.__tokenAtStart"), Json(PREFERENCES_TOKEN));
    EXPECT_EQ(bootstrap_scripts(*window), 1);
    // The channel sets up its object asynchronously, possibly after the listeners are in place, so
    // it gets a wait of its own.
    ASSERT_TRUE(wait_until([&] { return js_true(page, "typeof window.stelvaneDashboard === 'object'"); }, 10000));
    EXPECT_TRUE(window->session_recovery_attempted() == false);

    // The restart slots over the real channel: without an island the process
    // is relaunched at once, whatever the preferences text.
    struct Case {
        // A piece of JavaScript with its own quotes: "''" passes an empty string and "'null'"
        // passes the four letters null.
        std::string argument;
        bool unreadable;
    };
    // Only text that is not JSON is reported as unreadable. An empty string, a list, null and a
    // number are accepted quietly, and all seven cases relaunch exactly once.
    const std::vector<Case> cases = {{"''", false},       {"'{}'", false}, {"'[]'", false},
                                     {"'null'", false},   {"'3'", false},  {"'{\"contentProtection\": false}'", false},
                                     {"'not json'", true}};
    for (const Case& c : cases) {
        // A new capture for each case, so that a message from one cannot answer for the next.
        LogCapture logs;
        const int before = preferences_process().relaunches;
        js(page, "window.stelvaneDashboard.restartAppWithWidgetPreferences(" + c.argument + "); true");
        ASSERT_TRUE(wait_until([&] { return preferences_process().relaunches == before + 1; }, 5000)) << c.argument;
        // Comparing with the flag checks both directions: the message must appear for 'not json'
        // and must be absent for the others.
        EXPECT_EQ(logs.contains_substring("[RESTART] preferencias del widget ilegibles"), c.unreadable) << c.argument;
    }
    // No preferences file is written on this path, even though one case carried a valid setting.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(preferences_process().dir.file("config/widget_config.json"))));
    {
        LogCapture logs;
        const int before = preferences_process().relaunches;
        js(page, "window.stelvaneDashboard.restartApp(); true");
        ASSERT_TRUE(wait_until([&] { return preferences_process().relaunches == before + 1; }, 5000));
        EXPECT_TRUE(logs.contains_substring("[RESTART] Sin overlay activo — relanzo el proceso igual"));
    }

    // A reload gets the session and the bridge again, with still one bootstrap script.
    press(*window, Qt::Key_F5);
    // The request is awaited before the listeners, because the document being replaced still has
    // its flag set and would satisfy wait_listening at once.
    ASSERT_TRUE(wait_until([&] { return preference_requests(true).size() == accepted_before + 2; }, 10000));
    ASSERT_TRUE(wait_listening(*window));
    EXPECT_TRUE(wait_until([&] { return js_true(page, "typeof window.stelvaneDashboard === 'object'"); }, 10000));
    EXPECT_EQ(bootstrap_scripts(*window), 1);
}

TEST(DashboardWindow, AnExpiredTokenIsRecoveredOnceThenASecondFailureShowsTheErrorPageWhoseRetryLoadsTheUrl) {
    ASSERT_TRUE(preferences_process().idp->ready()) << preferences_process().idp->error();
    FakeIdentityProvider& idp = *preferences_process().idp;
    // The provider is reset first because the checks below expect exactly one request at each
    // address.
    idp.reset();
    idp.mark();
    store_expired_session();
    // The recovery takes two steps: the provider answers the refresh token with "provider-at-9",
    // then the backend's exchange answers with "backend-fresh", which is the token the window must
    // end up with.
    idp.set({{"tokenReply", {{"status", 200}, {"body", {{"access_token", "provider-at-9"}, {"expires_in", 3600}}}}},
             {"exchangeReply", {{"status", 200}, {"body", {{"token", "backend-fresh"}, {"user", {{"id", "u-1"}}}}}}}});
    // Only the recovered token is accepted from here, so the first load with "expired-token" fails
    // and sets off the recovery.
    accept_token("backend-fresh");
    const std::size_t accepted_before = preference_requests(true).size();
    const std::size_t refused_before = preference_requests(false).size();

    QPointer<DashboardWindow> window = open_window(preferences_url(), "expired-token");
    Closer closer{window};
    // The longer limit has to cover the refused load, both recovery requests and the reload.
    ASSERT_TRUE(wait_listening(*window, 30000));
    QWebEnginePage* page = page_of(*window);
    EXPECT_EQ(idp.requests("provider", "/oauth/token").size(), 1u);
    EXPECT_EQ(idp.requests("backend", "/api/auth/auth0/exchange").size(), 1u);
    ASSERT_TRUE(wait_until([&] { return preference_requests(true).size() == accepted_before + 1; }, 5000));
    const std::vector<Json> accepted = preference_requests(true);
    EXPECT_EQ(accepted.back()["authorization"], Json::array({"Bearer backend-fresh"}));
    // At least one more, not exactly one, since the network layer may repeat a request whose
    // connection was reset.
    EXPECT_GE(preference_requests(false).size(), refused_before + 1);
    EXPECT_EQ(preference_requests(false).back()["authorization"], Json::array({"Bearer expired-token"}));
    EXPECT_EQ(window->jwt_token(), "backend-fresh");
    EXPECT_EQ(bootstrap_scripts(*window), 1);
    EXPECT_EQ(js_json(page, "localStorage.getItem('stelvane_token')"), Json("backend-fresh"));
    EXPECT_EQ(js_json(page, "window.__tokenAtStart"), Json("backend-fresh"));
    // The recovered token also reaches the stored session, not just this window.
    EXPECT_EQ(user_storage().get_jwt().value_or(""), "backend-fresh");

    // The recovery of this cycle is spent: the next failure goes straight to the error page.
    set_language("en");
    // With no token accepted, the F5 below fails although the window holds a fresh one.
    accept_token("");
    press(*window, Qt::Key_F5);
    ASSERT_TRUE(wait_error_page(*window));
    // Still the single request of the first recovery, so this failure did not start a second.
    EXPECT_EQ(idp.requests("provider", "/oauth/token").size(), 1u);
    // The language was switched before the failure so that the page is built in English; tr() then
    // gives the same text here.
    EXPECT_EQ(js_json(page, "document.querySelector('.error-message').textContent"),
              Json(tr("webview.session_invalid_body")));
    EXPECT_EQ(js_json(page, "document.documentElement.lang"), Json("en"));
    EXPECT_EQ(js_json(page, "document.title"), Json("Dashboard error"));
    EXPECT_EQ(js_json(page, "typeof window.stelvaneDashboard"), Json("undefined"));
    EXPECT_EQ(js_json(page, "typeof window.__stelvaneDashboardExternalBridge"), Json("undefined"));
    // Showing the error page closes the cycle and clears the flag.
    EXPECT_FALSE(window->session_recovery_attempted());
    set_language("es");

    // Retry loads the window's own URL with the token it holds.
    accept_token("backend-fresh");
    // Counted before the click, so that the load caused by Retry is the one that raises it.
    const std::size_t accepted_now = preference_requests(true).size();
    js(page, "document.querySelector('.retry-button').click(); true");
    ASSERT_TRUE(wait_listening(*window));
    ASSERT_TRUE(wait_until([&] { return preference_requests(true).size() == accepted_now + 1; }, 5000));
    EXPECT_EQ(preference_requests(true).back()["url"], "/preferences?clientType=Quenz&bridgePort=3002");
}

TEST(DashboardWindow, ARecoveryThatGivesNoTokenOrFailsShowsTheErrorPageWithoutAReload) {
    // Each load is refused, so the window has to turn to the recover function of the case.
    accept_token("");
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> recover;
    };
    const std::vector<Case> cases = {
        {"none", [] { return std::optional<std::string>(); }},
        {"empty", [] { return std::optional<std::string>(""); }},
        {"throws", []() -> std::optional<std::string> { throw std::runtime_error("sin red"); }},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        // Atomic because the window runs the recovery on a worker thread while the test reads the
        // count here.
        std::atomic<int> calls{0};
        DashboardWindowOptions o = options();
        // The case's function is copied, but calls is held by reference. That works because the
        // Closer is declared later and so deletes the window before calls goes away.
        o.recover_session = [&calls, recover = c.recover] {
            ++calls;
            return recover();
        };
        // Started before the window exists, so that a reload message printed at any point up to
        // the end of the pause is caught.
        testing::internal::CaptureStdout();
        QPointer<DashboardWindow> window = open_window(preferences_url(), PREFERENCES_TOKEN, o);
        Closer closer{window};
        // Kept in a variable and asserted only after the captured output has been taken. An ASSERT
        // here would return with the capture still running and disturb the next one.
        const bool shown = wait_error_page(*window);
        const std::size_t refused = preference_requests(false).size();
        // A reload started after the error page would show up in this pause as a further refused
        // request.
        process_events_for(500);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(calls.load(), 1) << c.name;
        // No reload after the recovery (the network itself may retry a reset request once).
        EXPECT_EQ(out.find("recargando"), std::string::npos) << c.name;
        EXPECT_EQ(preference_requests(false).size(), refused) << c.name;
        EXPECT_TRUE(preference_requests(false).back()["authorization"] ==
                    Json::array({std::string("Bearer ") + PREFERENCES_TOKEN}));
        // Of the three outcomes only the exception is logged, with its text; no value and an empty
        // token lead to the error page without this message.
        EXPECT_EQ(logs.contains_substring("[DASHBOARD] recover_session_once falló: sin red"),
                  std::string(c.name) == "throws");
    }
}

TEST(DashboardWindow, ADocumentOfAnotherOriginGetsNoSessionNoBridgeAndIsNotListenedTo) {
    const std::size_t opened_before = preferences_process().opened().size();
    QPointer<DashboardWindow> window = open_window(frontend().foreign() + "/page", PREFERENCES_TOKEN);
    Closer closer{window};
    QWebEnginePage* page = page_of(*window);
    ASSERT_TRUE(wait_until([&] { return js_true(page, "document.title === 'page'"); }, 20000));
    // Several poll intervals pass, so a window that did serve this page would have had time to
    // act.
    process_events_for(4 * DashboardWindow::POLL_INTERVAL_MS);
    EXPECT_EQ(js_json(page, "typeof window.stelvaneDashboard"), Json("undefined"));
    EXPECT_EQ(js_json(page, "typeof window.__stelvaneDashboardExternalBridge"), Json("undefined"));
    // getItem gives null for a missing key, which compares equal to an empty Json.
    EXPECT_EQ(js_json(page, "localStorage.getItem('stelvane_token')"), Json());

    // Even with the globals set and the channel client built by the page itself, nothing is acted on.
    js(page, "window.requestOpenExternalUrl = 'https://example.com/x'; window.stelvaneLanguageUpdate = 'en'; true");
    // Qt's own channel client is read from its resources, because this page was given none. It is
    // sent in one script with the code that uses it, so QWebChannel is defined when the
    // constructor runs.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    const std::string client = QString::fromUtf8(library.readAll()).toStdString();
    const int relaunches = preferences_process().relaunches;
    LogCapture logs;
    js(page, client +
                 "\nnew QWebChannel(qt.webChannelTransport, function (c) { window.__own = c.objects.dashboard; "
                 "c.objects.dashboard.restartApp(); c.objects.dashboard.restartAppWithWidgetPreferences('{}'); });"
                 " true");
    // Set inside the channel's callback, so it proves the page did reach the object. Without it,
    // an unchanged relaunch count could just mean that no call was made.
    ASSERT_TRUE(wait_until([&] { return js_true(page, "typeof window.__own === 'object'"); }, 10000));
    // This is the later of the two calls, and the channel delivers them in order, so once its
    // message is there the one for restartApp needs no wait.
    ASSERT_TRUE(wait_until([&] { return logs.contains_substring("restartAppWithWidgetPreferences ignorado"); }, 5000));
    process_events_for(4 * DashboardWindow::POLL_INTERVAL_MS);
    EXPECT_EQ(preferences_process().relaunches, relaunches);
    EXPECT_TRUE(logs.contains_substring("restartApp ignorado"));
    // In a frontend document the poll would have set both globals to null; here they keep their
    // values.
    EXPECT_TRUE(js_true(page, "window.requestOpenExternalUrl === 'https://example.com/x'"));
    EXPECT_TRUE(js_true(page, "window.stelvaneLanguageUpdate === 'en'"));
    EXPECT_EQ(preferences_process().opened().size(), opened_before);
}

TEST(DashboardWindow, ThePagesRequestsOpenHttpUrlsInTheBrowserAndAskForTheLanguage) {
    accept_token(PREFERENCES_TOKEN);
    QPointer<DashboardWindow> window = open_window(preferences_url(), PREFERENCES_TOKEN);
    Closer closer{window};
    ASSERT_TRUE(wait_listening(*window));
    const std::string f = frontend().frontend();
    std::size_t expected = preferences_process().opened().size();
    // A path is resolved against the frontend's origin. In the second case the surrounding blanks
    // are trimmed and the token parameter is dropped, while b=2 stays.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"/help?x=1", f + "/help?x=1"},
        {"  https://x.example/a?token=leak&b=2  ", "https://x.example/a?b=2"},
    };
    for (const auto& [given, opened] : links) {
        dispatch(*window, "connect-open-external", "{url: " + py_dumps(Json(given)) + "}");
        // Waiting for exactly one more line before the next dispatch keeps the links apart, since
        // the page holds a single pending address.
        ASSERT_TRUE(wait_until([&] { return preferences_process().opened().size() == expected + 1; }, 10000)) << given;
        EXPECT_EQ(preferences_process().opened().back(), opened);
        ++expected;
    }
    // Two within one poll interval: only the second. Nothing else opens anything.
    js(page_of(*window),
       "for (const u of ['/first', '/second']) window.dispatchEvent(new CustomEvent('connect-open-external', "
       "{detail: {url: u}})); true");
    // The loop sends both events in one script run, so no poll can fall between them and '/second'
    // overwrites '/first' in the page's global.
    ASSERT_TRUE(wait_until([&] { return preferences_process().opened().size() == expected + 1; }, 10000));
    EXPECT_EQ(preferences_process().opened().back(), f + "/second");
    ++expected;
    // Another scheme, blanks, an empty string, a number and a missing detail: none of these may
    // reach the browser.
    for (const char* detail : {"{url: 'javascript:alert(1)'}", "{url: '   '}", "{url: ''}", "{url: 42}", "null"})
        dispatch(*window, "connect-open-external", detail);
    ASSERT_TRUE(wait_until([&] { return js_true(page_of(*window), "window.requestOpenExternalUrl === null"); }));
    // The global may be cleared before a launch shows in the file, so more intervals pass before
    // the count is compared.
    process_events_for(3 * DashboardWindow::POLL_INTERVAL_MS);
    EXPECT_EQ(preferences_process().opened().size(), expected);

    // While hidden nothing is read; the first tick after showing takes it.
    window->hide();
    dispatch(*window, "connect-open-external", "{url: '/later'}");
    process_events_for(3 * DashboardWindow::POLL_INTERVAL_MS);
    // The address is still pending, which shows it was left unread and not read and thrown away.
    EXPECT_TRUE(js_true(page_of(*window), "window.requestOpenExternalUrl === '/later'"));
    window->show();
    ASSERT_TRUE(wait_until([&] { return preferences_process().opened().size() == expected + 1; }, 10000));
    EXPECT_EQ(preferences_process().opened().back(), f + "/later");

    // A language: with no island the console says so; an unknown one says nothing.
    testing::internal::CaptureStdout();
    dispatch(*window, "stelvane-language-updated", "{language: 'fr'}");
    // 'fr' must have been read before the next event goes out; otherwise 'en-US' would overwrite
    // it and the unknown language would never be tried.
    ASSERT_TRUE(wait_until([&] { return js_true(page_of(*window), "window.stelvaneLanguageUpdate === null"); }));
    dispatch(*window, "stelvane-language-updated", "{language: 'en-US'}");
    ASSERT_TRUE(wait_until([&] { return js_true(page_of(*window), "window.stelvaneLanguageUpdate === null"); }));
    // The message may be printed after the global is cleared, so one more interval passes before
    // the capture is taken.
    process_events_for(DashboardWindow::POLL_INTERVAL_MS);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message names the reduced code: 'en-US' is reported as "en".
    EXPECT_NE(out.find("[DASHBOARD] ⚠️ No encontré overlay para aplicar idioma: en\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("idioma: fr"), std::string::npos) << out;
}

TEST(DashboardWindow, KeysZoomAndReloadATokenRefreshLeavesOneBootstrapAndTheErrorPageEscapes) {
    accept_token(PREFERENCES_TOKEN);
    QPointer<DashboardWindow> window = open_window(preferences_url(), PREFERENCES_TOKEN);
    Closer closer{window};
    ASSERT_TRUE(wait_listening(*window));
    QWebEngineView* view = window->web_view();
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        // The factor expected after this press. The steps share one window, so each result builds
        // on the one before.
        double zoom;
    };
    // From 1.0, two presses give 1.2, the shifted one 1.3, and Ctrl+0 returns to 1.0. Five presses
    // of minus then reach 0.5, the sixth stays there because that is the lower limit, and plus
    // without Ctrl changes nothing.
    const std::vector<Step> steps = {
        {Qt::Key_Plus, Qt::ControlModifier, 1.1},
        {Qt::Key_Equal, Qt::ControlModifier, 1.2},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1.3},
        {Qt::Key_0, Qt::ControlModifier, 1.0},
        {Qt::Key_Minus, Qt::ControlModifier, 0.9},
        {Qt::Key_Minus, Qt::ControlModifier, 0.8},
        {Qt::Key_Minus, Qt::ControlModifier, 0.7},
        {Qt::Key_Minus, Qt::ControlModifier, 0.6},
        {Qt::Key_Minus, Qt::ControlModifier, 0.5},
        {Qt::Key_Minus, Qt::ControlModifier, 0.5},
        {Qt::Key_Plus, Qt::NoModifier, 0.5},
    };
    for (const Step& s : steps) {
        press(*window, s.key, s.modifiers);
        // Steps of 0.1 are not exact in binary, so the factors are compared with a tolerance.
        EXPECT_NEAR(view->zoomFactor(), s.zoom, 1e-6) << s.key;
    }
    const std::size_t accepted = preference_requests(true).size();
    press(*window, Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_TRUE(wait_until([&] { return preference_requests(true).size() == accepted + 1; }, 10000));
    ASSERT_TRUE(wait_listening(*window));

    // Scripts of the bootstrap's name, however many, give way to one with the new token.
    QWebEngineScript stale;
    stale.setName(DashboardWindow::SCRIPT_NAME);
    stale.setSourceCode("window.__stale = true;");
    page_of(*window)->scripts().insert(stale);
    // The collection accepts two scripts of the same name, so replacing the token has to remove
    // all of them and not just the first found.
    ASSERT_EQ(bootstrap_scripts(*window), 2);
    window->update_jwt("eyJ.second");
    EXPECT_EQ(bootstrap_scripts(*window), 1);
    EXPECT_NE(page_of(*window)->scripts().find(DashboardWindow::SCRIPT_NAME).first().sourceCode().indexOf("eyJ.second"),
              -1);

    // The message is text and the retry address cannot end the script early.
    window->set_dashboard_url(frontend().frontend() + "/preferences?x=</script><b>y</b>");
    const std::string message = "<script>window.__pwned = 1</script><b>bold</b>";
    window->load_error_page(message);
    // Neither text may become markup: the message is full of tags and the retry address contains a
    // closing script tag.
    ASSERT_TRUE(wait_error_page(*window));
    QWebEnginePage* page = page_of(*window);
    EXPECT_EQ(js_json(page, "document.querySelector('.error-message').textContent"), Json(message));
    EXPECT_EQ(js_json(page, "typeof window.__pwned"), Json("undefined"));
    // A b element could come from the message or from an address that broke out of its script;
    // zero rules out both.
    EXPECT_EQ(js_json(page, "document.querySelectorAll('b').length"), Json(0));
    EXPECT_EQ(js_json(page, "document.querySelectorAll('script').length"), Json(1));
    // A script cut short by the address would not parse, and the function would be undefined.
    EXPECT_EQ(js_json(page, "typeof stelvaneRetry"), Json("function"));
}

// Counts a zombie as ended: such a process has exited but keeps its number until its parent
// collects it.
bool process_ended(qint64 pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled; a failure is
    // taken as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name, which may itself contain spaces and brackets, so
    // the last bracket is the one to find. In "412 (a) b) Z 1" the letter stands two places after
    // it. An empty read has no bracket and means the process went away after the first check.
    const std::size_t paren = content.rfind(')');
    return paren == std::string::npos || (paren + 2 < content.size() && content[paren + 2] == 'Z');
}

TEST(DashboardWindow, ClosingEndsItsRendererProcessAndTheApplicationGoesOn) {
    accept_token(PREFERENCES_TOKEN);
    QPointer<DashboardWindow> window = open_window(preferences_url(), PREFERENCES_TOKEN);
    Closer closer{window};
    ASSERT_TRUE(wait_listening(*window));
    // Read while the page exists, since the close below destroys it.
    const qint64 pid = page_of(*window)->renderProcessPid();
    ASSERT_GT(pid, 0);
    bool quit = false;
    // Ends the connection when the test returns; the lambda writes to a local variable and must
    // not run after that.
    QObject receiver;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &receiver, [&] { quit = true; });
    window->close();
    // The window is deleted through the event loop after close() returns, so the guarded pointer
    // is polled.
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }, 5000));
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, 15000)) << pid;
    // Gives a quit set off by the close time to be announced before the flag is read.
    process_events_for(200);
    EXPECT_FALSE(quit);
}

}  // namespace
}  // namespace stelvane
