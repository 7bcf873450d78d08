// ctest: TIMEOUT 240
// The connect window in real web views on a private X server with two
// screens, against the express stand-in of the frontend, its API and a
// foreign site: the session in the frontend's documents and nowhere else, the
// headers on the page's own requests (once each), the wizard's requests
// through the poll, in-view navigation away from the frontend handed to the
// stand-in browser, the error page, and the placement on the primary screen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/helpers/localization.h"
#include "base/py_json.h"
#include "support/captured_output.h"
#include "support/file_environment.h"
#include "support/private_display.h"
#include "support/temp_dir.h"
#include "web_window_test_support.h"
#include "webwindows/connect_window.h"
#include "webwindows/web_window_page.h"

namespace stelvane {
namespace {

using web_test::js;
using web_test::js_json;
using web_test::js_true;
using web_test::recorded_lines;

const PrivateDisplayRequest connect_window_display({"1920x1080x24", "1280x720x24"}, false);

// The stand-in browser comes first on PATH before Qt's desktop services look for it (once per process,
// so before the first test).
struct BrowserStandIn {
    TempDir dir;
    BrowserStandIn() {
        const char* path = std::getenv("PATH");
        setenv("PATH",
               (std::string(STELVANE_TEST_FIXTURES) + "/webwindows/bin:" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("STELVANE_TEST_BROWSER_DIR", dir.path().c_str(), 1);
    }
    std::vector<std::string> opened() const { return recorded_lines(dir.file("opened.txt")); }
};
const BrowserStandIn& browser() {
    static const BrowserStandIn instance;
    return instance;
}
STELVANE_FILE_SETUP([] { browser(); });

constexpr const char* CONNECT_TOKEN = "eyJ.t+k/n\"q\"=";

using web_test::frontend;

std::string connect_url_on(const std::string& host) {
    return host + "/connect?token=SECRET-IN-URL&clientType=Quenz&bridgePort=3002";
}

std::unique_ptr<ConnectWindow> open_window(const std::string& url) {
    ConnectWindowOptions options;
    options.frontend_origin = frontend().frontend();
    options.api_origin = frontend().api();
    return std::make_unique<ConnectWindow>(url, CONNECT_TOKEN, options);
}

// The listener script runs after each load: its globals say the document is ready.
bool wait_listening(ConnectWindow& window) {
    return wait_until([&] { return js_true(window.web_view()->page(), "window.requestCloseConnect === false"); },
                      20000);
}

void dispatch(ConnectWindow& window, const std::string& event, const std::string& detail) {
    js(window.web_view()->page(),
       "window.dispatchEvent(new CustomEvent(" + py_dumps(Json(event)) + ", {detail: " + detail + "})); true");
}

bool opened_eventually(std::size_t count) {
    return wait_until([&] { return browser().opened().size() >= count; }, 10000);
}

bool centred_on_primary(const QWidget& window) {
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect area = primary->availableGeometry();
    return window.screen() == primary && window.pos() == QPoint(area.x() + (area.width() - window.width()) / 2,
                                                                area.y() + (area.height() - window.height()) / 2);
}

TEST(ConnectWindow, LandsCentredOnThePrimaryScreenAndRecentresOnceAfterABurst) {
    ASSERT_TRUE(connect_window_display.ok());
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_TRUE(frontend().ok());
    QElapsedTimer since_open;
    since_open.start();
    auto window = open_window(connect_url_on(frontend().frontend()));
    EXPECT_EQ(window->windowTitle(), "Stelvane - Connect");
    EXPECT_EQ(window->size(), QSize(980, 720));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(centred_on_primary(*window));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));

    // Taken to the other screen before the delayed centrings: they bring it back.
    QScreen* other = QGuiApplication::screens().at(1);
    window->setScreen(other);
    window->move(other->geometry().topLeft() + QPoint(10, 10));
    ASSERT_TRUE(wait_until([&] { return centred_on_primary(*window); }, 3000));

    ASSERT_TRUE(wait_listening(*window));
    // The show sequence's own delayed centrings (the last 250 ms after the
    // show) and the re-centre that the screen changes above scheduled must be
    // over before the burst is counted: wait for 300 ms without a centring.
    process_events_for(std::max<qint64>(0, 300 - since_open.elapsed()));
    for (int quiet_rounds = 0; quiet_rounds < 20; ++quiet_rounds) {
        testing::internal::CaptureStdout();
        process_events_for(300);
        if (testing::internal::GetCapturedStdout().find("Centered on PRIMARY") == std::string::npos) break;
    }
    testing::internal::CaptureStdout();
    window->move(5, 5);
    for (int i = 0; i < 5; ++i) window->_schedule_connect_reposition();
    const bool back = wait_until([&] { return centred_on_primary(*window); }, 3000);
    process_events_for(2 * ConnectWindow::REPOSITION_DEBOUNCE_MS);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(back);
    EXPECT_EQ(count_occurrences(out, "Centered on PRIMARY"), 1u) << out;
}

TEST(ConnectWindow, TheFrontendDocumentGetsTheSessionAndItsRequestsTheHeadersOnce) {
    ASSERT_TRUE(frontend().ok());
    auto window = open_window(connect_url_on(frontend().frontend()));
    QWebEnginePage* page = window->web_view()->page();
    ASSERT_TRUE(wait_listening(*window));
    EXPECT_EQ(js_json(page, "localStorage.getItem('stelvane_token')"), Json(CONNECT_TOKEN));
    EXPECT_EQ(js_json(page, "localStorage.getItem('stelvane_client_type')"), Json("Quenz"));
    // Installed before the load: the page's own first script already saw the token.
    EXPECT_EQ(js_json(page, "window.__tokenAtStart"), Json(CONNECT_TOKEN));
    EXPECT_EQ(page->scripts().find(ConnectWindow::SCRIPT_NAME).size(), 1);

    const std::string echo = frontend().frontend() + "/echo?tag=";
    js(page,
       "window.__done = null; (async () => {"
       "const f = " +
           py_dumps(Json(echo)) +
           ";"
           "await fetch(f + 'none');"
           "await fetch(f + 'object', {headers: {'X-Custom': '1', 'Authorization': 'Bearer other', 'x-client': 'x'}});"
           "await fetch(f + 'headers', {headers: new Headers({'X-Custom': '2'})});"
           "await fetch(f + 'array', {headers: [['X-Custom', '4']]});"
           "await fetch(new Request(f + 'request', {headers: {'X-Custom': '3'}}));"
           "await fetch(" +
           py_dumps(Json(frontend().api() + "/echo?tag=api")) +
           ");"
           "await fetch(" +
           py_dumps(Json(frontend().foreign() + "/echo?tag=foreign")) +
           ");"
           "const xhr = new XMLHttpRequest();"
           "for (const tag of ['xhr', 'xhr-again']) {"
           "  await new Promise((ok, ko) => { xhr.open('GET', f + tag); xhr.onload = ok; xhr.onerror = ko; xhr.send(); "
           "});"
           "}"
           "window.__done = true; })().catch(e => { window.__done = String(e); }); true");
    ASSERT_TRUE(wait_until([&] { return js_json(page, "window.__done") == Json(true); }, 15000))
        << js_json(page, "window.__done");

    const Json bearer = Json::array({std::string("Bearer ") + CONNECT_TOKEN});
    const Json quenz = Json::array({"Quenz"});
    for (const char* tag : {"none", "object", "headers", "array", "request", "api", "xhr", "xhr-again"}) {
        const std::vector<Json> lines = frontend().echoes(tag);
        ASSERT_EQ(lines.size(), 1u) << tag;
        EXPECT_EQ(lines[0]["authorization"], bearer) << tag;
        EXPECT_EQ(lines[0]["xClient"], quenz) << tag;
    }
    EXPECT_EQ(frontend().echoes("object")[0]["xCustom"], Json::array({"1"}));
    EXPECT_EQ(frontend().echoes("headers")[0]["xCustom"], Json::array({"2"}));
    EXPECT_EQ(frontend().echoes("request")[0]["xCustom"], Json::array({"3"}));
    EXPECT_EQ(frontend().echoes("array")[0]["xCustom"], Json::array({"4"}));
    // A third party sees a plain request: no headers, so not even a preflight.
    ASSERT_EQ(frontend().echoes("foreign").size(), 1u);
    EXPECT_EQ(frontend().echoes("foreign")[0]["authorization"], Json::array());
    EXPECT_EQ(frontend().echoes("foreign")[0]["xClient"], Json::array());
    EXPECT_TRUE(frontend().echoes("foreign", "OPTIONS").empty());
}

TEST(ConnectWindow, TheWizardsRequestsOpenTheBrowserStartTheStreamAndClose) {
    ASSERT_TRUE(frontend().ok());
    auto owned = open_window(connect_url_on(frontend().frontend()));
    QPointer<ConnectWindow> window(owned.release());  // deletes itself when closed
    std::vector<std::string> order;
    std::vector<Json> streams;
    QObject receiver;  // the test's connections end with the test
    QObject::connect(window, &ConnectWindow::stream_start_requested, &receiver, [&](const Json& detail) {
        streams.push_back(detail);
        order.push_back("stream");
    });
    QObject::connect(window, &QObject::destroyed, &receiver, [&] { order.push_back("destroyed"); });
    struct CloseLeftover {
        QPointer<ConnectWindow>& w;
        ~CloseLeftover() { delete w.data(); }
    } leftover{window};
    ASSERT_TRUE(wait_listening(*window));
    const std::size_t before = browser().opened().size();
    const std::string f = frontend().frontend();

    // A path keeps the wizard's scheme and host; a fragment keeps its query, less the token.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"/oauth/twitch?x=1", f + "/oauth/twitch?x=1"},
        {"#step2", f + "/connect?clientType=Quenz&bridgePort=3002#step2"},
        {"https://id.example/authorize?token=leak&state=1", "https://id.example/authorize?state=1"},
    };
    for (std::size_t i = 0; i < links.size(); ++i) {
        dispatch(*window, "connect-open-external", "{url: " + py_dumps(Json(links[i].first)) + "}");
        ASSERT_TRUE(opened_eventually(before + i + 1)) << links[i].first;
        EXPECT_EQ(browser().opened().at(before + i), links[i].second);
    }
    // Neither another scheme nor an empty or non-text URL opens anything.
    dispatch(*window, "connect-open-external", "{url: 'javascript:alert(1)'}");
    ASSERT_TRUE(
        wait_until([&] { return js_true(window->web_view()->page(), "window.requestOpenExternalUrl === null"); }));
    dispatch(*window, "connect-open-external", "{url: ''}");
    dispatch(*window, "connect-open-external", "{url: 42}");
    dispatch(*window, "connect-start-stream", "null");
    dispatch(*window, "connect-start-stream", "'s-1'");
    dispatch(*window, "connect-start-stream", "{}");
    // In-view navigation away from the frontend, directly or by a redirect, goes to the browser.
    js(window->web_view()->page(), "location.href = " + py_dumps(Json(frontend().foreign() + "/page?token=x&a=1")));
    ASSERT_TRUE(opened_eventually(before + 4));
    EXPECT_EQ(browser().opened().at(before + 3), frontend().foreign() + "/page?a=1");
    js(window->web_view()->page(), "location.href = " + py_dumps(Json(f + "/redirect-foreign")));
    ASSERT_TRUE(opened_eventually(before + 5));
    EXPECT_EQ(browser().opened().at(before + 4), frontend().foreign() + "/page");
    EXPECT_TRUE(window->page()->is_frontend_document(window->web_view()->url()));
    EXPECT_TRUE(window->page()->is_frontend_document(window->web_view()->url()));
    EXPECT_TRUE(js_true(window->web_view()->page(), "document.title === 'connect'"));
    EXPECT_TRUE(streams.empty());

    // Everything at once between two polls: the URL opens, the stream is handed on, then the window closes.
    ASSERT_TRUE(wait_listening(*window));
    js(window->web_view()->page(),
       "window.dispatchEvent(new CustomEvent('connect-start-stream', {detail: {streamId: 's-1', platform: 'twitch', "
       "channelLogin: 'streamer_1', extra: {b: 2, a: 1}}}));"
       "window.dispatchEvent(new CustomEvent('connect-open-external', {detail: {url: '/done'}}));"
       "window.dispatchEvent(new CustomEvent('connect-request-close')); true");
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }, 10000));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(py_dumps(streams[0]),
              R"({"streamId": "s-1", "platform": "twitch", "channelLogin": "streamer_1", "extra": {"b": 2, "a": 1}})");
    EXPECT_EQ(order, (std::vector<std::string>{"stream", "destroyed"}));
    EXPECT_EQ(browser().opened().back(), f + "/done");
    EXPECT_EQ(browser().opened().size(), before + 6);
}

TEST(ConnectWindow, AForeignDocumentGetsNothingAndIsNotListenedTo) {
    ASSERT_TRUE(frontend().ok());
    auto window = open_window(connect_url_on(frontend().foreign()));
    QWebEnginePage* page = window->web_view()->page();
    std::vector<Json> streams;
    QObject::connect(window.get(), &ConnectWindow::stream_start_requested,
                     [&](const Json& detail) { streams.push_back(detail); });
    ASSERT_TRUE(wait_listening(*window));
    EXPECT_EQ(js_json(page, "localStorage.getItem('stelvane_token')"), Json());
    EXPECT_EQ(js_json(page, "window.__tokenAtStart"), Json());
    js(page, "fetch(" + py_dumps(Json(frontend().frontend() + "/echo?tag=from-foreign")) +
                 ").then(() => { window.__fetched = true; }); true");
    ASSERT_TRUE(wait_until([&] { return js_true(page, "window.__fetched === true"); }, 10000));
    ASSERT_EQ(frontend().echoes("from-foreign").size(), 1u);
    EXPECT_EQ(frontend().echoes("from-foreign")[0]["authorization"], Json::array());

    dispatch(*window, "connect-start-stream", "{streamId: 's-9', platform: 'twitch', channelLogin: 'x'}");
    dispatch(*window, "connect-request-close", "null");
    // Several poll intervals: a poll that ran would have cleared the globals.
    process_events_for(4 * ConnectWindow::POLL_INTERVAL_MS);
    EXPECT_TRUE(js_true(page, "window.requestCloseConnect === true"));
    EXPECT_TRUE(js_true(page, "window.requestStartStream !== null"));
    EXPECT_TRUE(streams.empty());
    EXPECT_TRUE(window->isVisible());
}

TEST(ConnectWindow, TheErrorPageShowsItsMessageAsTextAndRetriesTheWizard) {
    ASSERT_TRUE(frontend().ok());
    set_language("en");
    // Nothing listens on the foreign port once the stand-in is asked for a closed one: use port 1.
    auto failing = open_window("http://127.0.0.1:1/connect?token=SECRET-IN-URL&clientType=Quenz");
    QWebEnginePage* failing_page = failing->web_view()->page();
    ASSERT_TRUE(wait_until([&] { return failing->web_view()->url().scheme() == "data"; }, 20000));
    ASSERT_TRUE(wait_listening(*failing));
    const Json shown = js_json(failing_page, "document.querySelector('.error-message').textContent");
    EXPECT_EQ(shown, Json("Error loading connect: http://127.0.0.1:1/connect?token=<redacted>&clientType=Quenz"));
    EXPECT_EQ(js_json(failing_page, "document.documentElement.lang"), Json("en"));
    EXPECT_EQ(js_json(failing_page, "document.title"), Json("Connect error"));
    EXPECT_EQ(js_json(failing_page, "document.body.innerHTML.indexOf('SECRET')"), Json(-1));
    failing.reset();

    auto window = open_window(connect_url_on(frontend().frontend()));
    QWebEnginePage* page = window->web_view()->page();
    ASSERT_TRUE(wait_listening(*window));
    const std::string message = "<script>window.__pwned = 1</script><b>bold</b>";
    window->load_error_page(message);
    // Each move between the error page and the wizard's origin needs a renderer process of its own,
    // which a loaded machine can be slow to start.
    ASSERT_TRUE(wait_until([&] { return window->web_view()->url().scheme() == "data"; }, 30000));
    ASSERT_TRUE(wait_listening(*window));
    EXPECT_EQ(js_json(page, "document.querySelector('.error-message').textContent"), Json(message));
    EXPECT_EQ(js_json(page, "typeof window.__pwned"), Json("undefined"));
    EXPECT_EQ(js_json(page, "document.querySelectorAll('b, script').length"), Json(0));
    EXPECT_EQ(js_json(page, "document.querySelector('.retry-button').textContent"), Json("Retry"));
    // A close asked for from the error page does nothing; Retry loads the wizard again.
    dispatch(*window, "connect-request-close", "null");
    const std::size_t pages = frontend().count_type("page");
    js(page, "document.querySelector('.retry-button').click(); true");
    ASSERT_TRUE(wait_until([&] { return frontend().count_type("page") > pages; }, 30000));
    ASSERT_TRUE(wait_until([&] { return window->page()->is_frontend_document(window->web_view()->url()); }, 30000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(page->scripts().find(ConnectWindow::SCRIPT_NAME).size(), 1);
    set_language("es");
}

}  // namespace
}  // namespace stelvane
