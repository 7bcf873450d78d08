// ctest: RESOURCE_LOCK ports_3001_3005
// ctest: TIMEOUT 180
// The token bridge over real sockets: every route and status through curl,
// the Host/Origin/Fetch-Metadata refusals, the port search over busy ports,
// and a real headless chromium reading the token from an allowed origin only.
#include "app/auth/desktop_auth_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/auth/auth_test_support.h"
#include "base/files.h"
#include "base/json.h"
#include "base/py_json.h"
#include "net/loopback_http_server.h"
#include "platform/fake_socket_owners.h"
#include "support/curl.h"
#include "support/env_guard.h"
#include "support/node_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// The session store as the bridge sees it, with counters.
struct FakeSession {
    // The flags and counters are atomic so that a test can flip one or read one between requests
    // even when the bridge runs the callbacks on a thread of its own.
    std::atomic<bool> expired{false};
    std::atomic<bool> recover_result{false};
    // Makes the expiry check and the token read throw. The recovery does not look at it, so it
    // still counts and returns recover_result.
    std::atomic<bool> fail{false};
    std::atomic<int> expiry_checks{0};
    std::atomic<int> recoveries{0};
    std::atomic<int> reads{0};
    // Neither string is written after construction, so they need no lock. Both begin with "tok-",
    // the marker the refusal and log tests search for when they check that no token leaked.
    std::string token = "tok-current";
    std::string renewed = "tok-renewed";

    // The three callbacks capture this, so the object has to outlive the server that holds them.
    // In the fixture it does: session_ is a member, while the servers are locals of the test body
    // and are destroyed first.
    BridgeSession bind() {
        BridgeSession session;
        session.is_token_expired = [this] {
            ++expiry_checks;
            if (fail) throw std::runtime_error("session file unreadable");
            return expired.load();
        };
        // Counts the attempt before deciding its outcome, so failed renewals show up in recoveries
        // too. Only a successful one clears expired, and that is what lets the next get_jwt return
        // a token instead of nothing.
        session.recover_session_once = [this] {
            ++recoveries;
            if (recover_result) expired = false;
            return recover_result.load();
        };
        // An expired session has no token. Otherwise the answer depends on whether a renewal was
        // ever attempted: with recoveries at 0 it is "tok-current", from 1 on "tok-renewed". A
        // body with "tok-renewed" therefore shows that the recovery ran before the read.
        session.get_jwt = [this]() -> std::optional<std::string> {
            ++reads;
            if (fail) throw std::runtime_error("session file unreadable");
            return expired ? std::optional<std::string>() : (recoveries ? renewed : token);
        };
        return session;
    }
    // Rises with every callback, whichever it is, so an unchanged sum across a request proves the
    // session was not consulted at all. The three counters are loaded one after another, so
    // compare sums only when no request is under way.
    int touched() const { return expiry_checks + recoveries + reads; }
};

// Origins are written as a browser sends them: scheme, host and optional port, with no trailing
// slash. The refusal cases below vary this value by letter case, by scheme and by an added slash.
const std::string kWeb = "https://app.example.com";
const std::string kAuthPage = "http://127.0.0.1:3093";

class DesktopAuthServerTest : public testing::Test {
protected:
    // pages_ is the folder the bridge serves and secret_ is a separate one it must never read
    // from. The word "outside" stands in no served page, so finding it in a body means a file
    // outside the folder was sent.
    void SetUp() override {
        pages_.write("desktop_auth_page.html", "<html>desktop auth ✓</html>");
        pages_.write("preferences_page.html", "<html>preferences</html>");
        pages_.write("app.js", "console.log(1);");
        make_dirs(pages_.file("sub"));
        pages_.write("sub/index.html", "<p>index</p>");
        secret_.write("secret.txt", "outside");
    }
    // Returns a bridge that is not started yet. The socket_owners and own_uid settings are left at
    // their defaults here; the test that needs a made-up peer account fills in its own settings
    // instead.
    std::unique_ptr<DesktopAuthServer> make_bridge() {
        DesktopAuthSettings settings;
        settings.page_folder = pages_.path();
        settings.allowed_origins = [] { return std::vector<std::string>{kWeb, kAuthPage}; };
        settings.session = session_.bind();
        return std::make_unique<DesktopAuthServer>(std::move(settings));
    }
    // The target is appended as it stands, without encoding, so it must begin with "/". That lets
    // a case send "%2e%2e" or "//sub" exactly as written.
    static std::string at(int port, const std::string& target) {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }

    TempDir pages_;
    TempDir secret_;
    FakeSession session_;
};

TEST_F(DesktopAuthServerTest, PagesStaticFilesAndMethods) {
    auto bridge = make_bridge();
    // The exact port is asserted, not just success, because the URLs below are built with 3001. If
    // another process held that port the search would move on and the requests would reach the
    // wrong server.
    const auto port = bridge->start();
    ASSERT_EQ(port, std::optional<int>(3001));

    for (const char* target : {"/desktop-auth", "/desktop-auth/"}) {
        const CurlAnswer a = curl_answer(at(3001, target));
        EXPECT_EQ(a.status, 200) << target;
        EXPECT_EQ(a.header("Content-Type"), "text/html");
        // The sign-in page may be read from any origin, while the preferences page below must
        // carry no such header. The two routes differ on purpose in these checks, so a shared page
        // handler has to keep them apart.
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(a.body, "<html>desktop auth ✓</html>");
    }
    for (const char* target : {"/preferences", "/preferences/"}) {
        const CurlAnswer a = curl_answer(at(3001, target));
        EXPECT_EQ(a.status, 200) << target;
        EXPECT_EQ(a.header("Content-Type"), "text/html");
        EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
        EXPECT_EQ(a.body, "<html>preferences</html>");
    }

    struct Case {
        std::string target;
        int status;
        std::string content_type;
        std::string body;
    };
    // Static files ignore the query, so "/app.js?v=3" finds app.js. A route with a query matches
    // no route, falls through to the static files and ends as 404. The first climbing target takes
    // the last component of the secret folder: for a path "/tmp/abc" it becomes
    // "/../abc/secret.txt", which would hit a real file if ".." were followed.
    const std::vector<Case> cases = {
        {"/app.js", 200, "text/javascript", "console.log(1);"},
        {"/app.js?v=3", 200, "text/javascript", "console.log(1);"},
        {"/sub/", 200, "text/html", "<p>index</p>"},
        {"/desktop-auth?x=1", 404, "text/plain; charset=utf-8", "File not found"},  // the target is compared whole
        {"/api/token?x=1", 404, "text/plain; charset=utf-8", "File not found"},
        {"/missing.html", 404, "text/plain; charset=utf-8", "File not found"},
        {"/../" + secret_.path().substr(secret_.path().rfind('/') + 1) + "/secret.txt", 404,
         "text/plain; charset=utf-8", "File not found"},
        {"/%2e%2e/%2e%2e/etc/passwd", 404, "text/plain; charset=utf-8", "File not found"},
        {"/..%2f..%2fetc%2fpasswd", 404, "text/plain; charset=utf-8", "File not found"},
    };
    for (const auto& c : cases) {
        // Without --path-as-is curl would fold the ".." segments away before sending, and the
        // climbing cases would test curl instead of the bridge.
        const CurlAnswer a = curl_answer(at(3001, c.target), {"--path-as-is"});
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.header("Content-Type"), c.content_type) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
        EXPECT_EQ(a.body.find("outside"), std::string::npos) << c.target;
    }
    // A folder is sent to itself with one leading "/", never to "//host".
    for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
             {"/sub?a=1", "/sub/?a=1"}, {"//sub?a=1", "/sub/?a=1"}, {"///sub", "/sub/"}}) {
        // A Location of "//sub/" would be read by a browser as a host named "sub", so a request
        // for "//sub" could send the user to another site. All leading slashes must therefore
        // shrink to one, while the query is kept.
        const CurlAnswer folder = curl_answer(at(3001, target), {"--path-as-is"});
        EXPECT_EQ(folder.status, 301) << target;
        EXPECT_EQ(folder.header("Location"), location) << target;
    }

    // HEAD is static serving whatever the target, and never reaches the session.
    EXPECT_EQ(curl_answer(at(3001, "/app.js"), {"-I"}).status, 200);
    EXPECT_EQ(curl_answer(at(3001, "/api/token"), {"-I"}).status, 404);
    EXPECT_EQ(
        curl_answer(at(3001, "/api/token"), {"-X", "OPTIONS", "-H", "Origin: " + QString::fromStdString(kWeb)}).status,
        501);
    // The -d option turns the request into a POST. Like OPTIONS above it is answered 501 even on a
    // path that GET serves, which also means that a CORS preflight can never succeed here.
    EXPECT_EQ(curl_answer(at(3001, "/api/refresh"), {"-d", "x=1"}).status, 501);
    EXPECT_EQ(session_.touched(), 0);

    // No route takes a body: a large one is refused unread, whatever the method.
    const std::string big_post =
        raw_http("POST /api/refresh HTTP/1.1\r\nHost: 127.0.0.1:3001\r\nContent-Length: 536870912\r\n\r\n", 3001);
    // The request declares 536870912 bytes (512 MiB) but sends none of them, so getting an answer
    // at all shows the decision was made from the headers. A POST is turned down for its method,
    // the GET below for its declared length.
    EXPECT_EQ(raw_status(big_post), 501) << big_post.substr(0, 200);
    const std::string big_get =
        raw_http("GET /api/token HTTP/1.1\r\nHost: 127.0.0.1:3001\r\nContent-Length: 536870912\r\n\r\n", 3001);
    EXPECT_EQ(raw_status(big_get), 413) << big_get.substr(0, 200);
    EXPECT_EQ(session_.touched(), 0);

    // Missing page files.
    std::remove(pages_.file("desktop_auth_page.html").c_str());
    std::remove(pages_.file("preferences_page.html").c_str());
    // The files are removed while the bridge is running, so these answers also show that pages are
    // looked up for each request and not kept from the start. The two routes differ here as well:
    // only the sign-in answer carries a Content-Type.
    const CurlAnswer no_auth = curl_answer(at(3001, "/desktop-auth"));
    EXPECT_EQ(no_auth.status, 404);
    EXPECT_EQ(no_auth.body, "Desktop auth page not found");
    EXPECT_EQ(no_auth.header("Content-Type"), "text/html");
    const CurlAnswer no_prefs = curl_answer(at(3001, "/preferences"));
    EXPECT_EQ(no_prefs.status, 404);
    EXPECT_EQ(no_prefs.body, "Preferences page not found");
    EXPECT_FALSE(no_prefs.has("Content-Type")) << no_prefs.header("Content-Type");
}

// A link planted in the page folder serves what it leads to only when that
// lies inside the folder; the two pages of the bridge's own are no exception.
TEST_F(DesktopAuthServerTest, ALinkOutOfThePageFolderIs404) {
    namespace fs = std::filesystem;
    make_dirs(secret_.file("dir"));
    secret_.write("dir/index.html", "outside index");
    fs::create_symlink(secret_.file("secret.txt"), pages_.file("abs_out.txt"));
    // A relative link is resolved from the folder that holds it, so this one leads to the secret
    // only because both temporary folders share a parent. With different parents the link would
    // dangle, and its 404 would say nothing about the containment rule.
    fs::create_symlink("../" + fs::path(secret_.path()).filename().string() + "/secret.txt",
                       pages_.file("rel_out.txt"));
    fs::create_symlink(secret_.file("dir"), pages_.file("dir_out"));
    fs::create_symlink(pages_.file("app.js"), pages_.file("abs_in.js"));
    // The counterpart that must keep working: from sub, "../app.js" climbs one level but stays
    // inside the page folder. It shows that the rule judges where a link ends up and not whether
    // its text contains "..".
    fs::create_symlink("../app.js", pages_.file("sub/rel_in.js"));
    auto bridge = make_bridge();
    ASSERT_EQ(bridge->start(), std::optional<int>(3001));

    struct Case {
        const char* target;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"/abs_out.txt", 404},
                                           {"/rel_out.txt", 404},
                                           {"/dir_out/", 404},
                                           {"/dir_out/index.html", 404},
                                           {"/abs_in.js", 200},
                                           {"/sub/rel_in.js", 200}}) {
        // HEAD is checked as well so that it cannot reveal by a 200 that an outside file exists.
        // It has no body to compare, which is why the content check below is for GET only.
        for (const char* method : {"GET", "HEAD"}) {
            const bool head = std::string(method) == "HEAD";
            const CurlAnswer a = curl_answer(at(3001, c.target), head ? QStringList{"-I"} : QStringList{});
            EXPECT_EQ(a.status, c.status) << method << " " << c.target;
            EXPECT_EQ(a.body.find("outside"), std::string::npos) << method << " " << c.target;
            if (c.status == 200 && !head) {
                EXPECT_EQ(a.body, "console.log(1);") << c.target;
            }
        }
    }

    // The bridge's own pages, swapped for links out of the folder.
    for (const char* page : {"desktop_auth_page.html", "preferences_page.html"}) {
        // The regular file has to go first, since create_symlink throws when the name already
        // exists.
        fs::remove(pages_.file(page));
        fs::create_symlink(secret_.file("secret.txt"), pages_.file(page));
    }
    for (const char* target : {"/desktop-auth", "/preferences"}) {
        const CurlAnswer a = curl_answer(at(3001, target));
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body.find("outside"), std::string::npos) << target;
    }
}

// The steps build on each other: session_ keeps its state from one request to the next, so the
// expected recoveries climb from 0 to 1 to 2. Moving a request or adding one in between changes
// the later counts.
TEST_F(DesktopAuthServerTest, TokenAndRefreshAnswersWithTheOriginRule) {
    auto bridge = make_bridge();
    ASSERT_TRUE(bridge->start());

    CurlAnswer a = curl_answer(at(3001, "/api/token"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, R"({"token": "tok-current"})");
    EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));
    EXPECT_EQ(session_.recoveries, 0);

    // "Origin;" with a semicolon is curl's way of sending a header with an empty value; "Origin:"
    // would leave the header out and repeat the case above.
    a = curl_answer(at(3001, "/api/token"), curl_headers({"Origin;"}));  // an empty Origin never matches
    EXPECT_FALSE(a.has("Access-Control-Allow-Origin"));

    a = curl_answer(at(3001, "/api/token"), curl_headers({"Origin: " + kWeb}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kWeb);
    // The answer names the caller's origin, so it differs from caller to caller. Vary tells caches
    // not to hand an answer made for one origin to another.
    EXPECT_EQ(a.header("Vary"), "Origin");
    EXPECT_FALSE(a.has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(a.has("Access-Control-Allow-Methods"));

    // An expired session is renewed once before the token is read.
    session_.expired = true;
    session_.recover_result = false;
    // The session is expired and the renewal fails, so the read finds nothing. That is still a 200
    // with a null token: having no session is an ordinary answer, and 500 is kept for a store that
    // throws.
    a = curl_answer(at(3001, "/api/token"), curl_headers({"Origin: " + kAuthPage}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"token": null})");
    EXPECT_EQ(session_.recoveries, 1);
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kAuthPage);

    a = curl_answer(at(3001, "/api/refresh"), curl_headers({"Origin: " + kWeb}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"success": false, "token": null})");
    EXPECT_EQ(session_.recoveries, 2);

    session_.recover_result = true;
    // The third attempt is the first to succeed. It clears expired, and because recoveries is no
    // longer 0 the read that follows gives "tok-renewed".
    a = curl_answer(at(3001, "/api/refresh"), curl_headers({"Origin: " + kWeb}));
    EXPECT_EQ(a.body, R"({"success": true, "token": "tok-renewed"})");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kWeb);

    // From here on the store throws. The exception text becomes the error field, and the answer
    // keeps its origin header, without which the page could not read the reason.
    session_.fail = true;
    a = curl_answer(at(3001, "/api/token"), curl_headers({"Origin: " + kWeb}));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, R"({"error": "session file unreadable"})");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), kWeb);
}

TEST_F(DesktopAuthServerTest, RefusesCallersThatAreNotTheServicesPages) {
    auto bridge = make_bridge();
    ASSERT_TRUE(bridge->start());
    struct Case {
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{"Host: localhost:3001"}, 200},
        {{"Host: LOCALHOST:3001"}, 200},
        {{"Sec-Fetch-Site: same-origin"}, 200},  // the bridge's own pages
        {{"Sec-Fetch-Site: none"}, 200},         // typed into the address bar
        {{"Origin: " + kWeb, "Sec-Fetch-Site: cross-site"}, 200},
        {{"Host: evil.example:3001"}, 403},  // DNS rebinding
        {{"Host: evil.example:3001", "Origin: " + kWeb}, 403},
        {{"Host: 127.0.0.1:3999"}, 403},
        {{"Host: 127.0.0.1"}, 403},
        {{"Host:"}, 403},  // curl then sends none
        {{"Origin: https://APP.example.com"}, 403},
        {{"Origin: " + kWeb + "/"}, 403},
        {{"Origin: http://app.example.com"}, 403},
        {{"Origin: https://evil.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Sec-Fetch-Site: cross-site"}, 403},  // <img>/<script> on a foreign page
        {{"Sec-Fetch-Site: same-site"}, 403},
    };
    for (const char* route : {"/api/token", "/api/refresh"}) {
        for (const auto& c : cases) {
            QStringList args;
            for (const auto& h : c.headers) args << "-H" << QString::fromStdString(h);
            // The accepted cases in the same loop do consult the session, so a refusal is measured
            // against the count just before it and not against zero.
            const int before = session_.touched();
            const CurlAnswer a = curl_answer(at(3001, route), args);
            const std::string label = std::string(route) + " " + args.join(" | ").toStdString();
            EXPECT_EQ(a.status, c.status) << label;
            if (c.status == 403) {
                EXPECT_EQ(a.body.find("tok-"), std::string::npos) << label;
                EXPECT_EQ(session_.touched(), before) << label << ": a refused call reached the session";
                EXPECT_FALSE(a.has("Access-Control-Allow-Origin")) << label;
            }
        }
    }
}

TEST_F(DesktopAuthServerTest, LogsCarryNeitherQueriesNorTokens) {
    auto bridge = make_bridge();
    ASSERT_TRUE(bridge->start());
    // Capturing begins after the start, so the start-up lines stay out of the text. The bridge is
    // stopped before the text is collected, so that what it logs up to and including the stop is
    // in it.
    testing::internal::CaptureStdout();
    curl_answer(at(3001, "/api/token"));
    curl_answer(at(3001, "/api/refresh"));
    curl_answer(at(3001, "/callback?code=secret-code&state=s"));
    curl_answer(at(3001, "/api/token"), curl_headers({"Origin: https://evil.example"}));
    bridge->stop();
    const std::string out = testing::internal::GetCapturedStdout();
    // The newline right after the path is part of the check: with
    // "/callback?code=secret-code&state=s" requested, the logged path must end at "/callback".
    EXPECT_NE(out.find("Requested path: /api/token\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Requested path: /callback\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/token: Origin \"https://evil.example\""),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("secret-code"), std::string::npos) << out;
    EXPECT_EQ(out.find("tok-"), std::string::npos) << out;
}

// A throw-away local account, created when missing; nothing when this test
// cannot run a program as another user (not root, no useradd).
std::optional<std::pair<unsigned, unsigned>> other_account() {
    if (::geteuid() != 0) return std::nullopt;
    const char* name = "stelvane-probe";
    // The exit status of useradd is not consulted; the second lookup decides whether there is an
    // account to use. Nothing here removes the account, so a later run finds it at once and skips
    // this step.
    if (!::getpwnam(name)) {
        QProcess add;
        add.start("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
        add.waitForFinished(20000);
    }
    const passwd* account = ::getpwnam(name);
    if (!account) return std::nullopt;
    // getpwnam returns a pointer to storage that a later call may overwrite, so the two ids are
    // copied out and the pointer is not kept.
    return std::make_pair(static_cast<unsigned>(account->pw_uid), static_cast<unsigned>(account->pw_gid));
}

TEST_F(DesktopAuthServerTest, AProgramOfAnotherLocalAccountNeverGetsTheToken) {
    const auto account = other_account();
    if (!account) GTEST_SKIP() << "needs root and useradd to run a client as another user";
    auto bridge = make_bridge();
    ASSERT_TRUE(bridge->start());
    // This prefix makes curl run under the other account's ids. setpriv wants to be told what to
    // do with the supplementary groups when the group id changes, and clearing them keeps the
    // client from carrying root's groups along.
    const QStringList as_other = {"setpriv", "--reuid=" + QString::number(account->first),
                                  "--regid=" + QString::number(account->second), "--clear-groups"};
    testing::internal::CaptureStdout();
    for (const char* route : {"/api/token", "/api/refresh"}) {
        // Right Host and no Origin, or an allowed Origin: what a browser page
        // could not fake, but any local program can send.
        for (const QStringList& extra : {QStringList{}, curl_headers({"Origin: " + kWeb})}) {
            const CurlAnswer a = curl_answer(at(3001, route), extra, as_other);
            EXPECT_EQ(a.status, 403) << route;
            EXPECT_EQ(a.body, R"({"error": "forbidden"})") << route;
            EXPECT_FALSE(a.has("Access-Control-Allow-Origin")) << route;
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // All four requests had an acceptable Host and Origin, so the account of the peer alone
    // decided. A count of 0 shows that it is judged before the session is asked for anything.
    EXPECT_EQ(session_.touched(), 0);
    const std::string why = "Cliente de otra cuenta (uid " + std::to_string(account->first) + ")";
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/token: " + why + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/refresh: " + why + "\n"), std::string::npos) << out;
    // The same request from this account is answered.
    EXPECT_EQ(curl_answer(at(3001, "/api/token")).body, R"({"token": "tok-current"})");
}

TEST_F(DesktopAuthServerTest, APeerOfAnUnknownOrOtherAccountIsRefused) {
    // The test keeps its own share of the fake, so it can change the reported owner between
    // requests after the settings have been moved into the bridge.
    auto owners = std::make_shared<FakeSocketOwners>(std::nullopt);
    DesktopAuthSettings settings;
    settings.page_folder = pages_.path();
    settings.allowed_origins = [] { return std::vector<std::string>{kWeb}; };
    settings.session = session_.bind();
    settings.socket_owners = owners;
    // A fixed uid makes the cases independent of the account that runs the tests: 4242 counts as
    // the bridge's own, and even the real user would be a stranger.
    settings.own_uid = 4242;
    DesktopAuthServer bridge(std::move(settings));
    ASSERT_TRUE(bridge.start());
    struct Case {
        std::optional<unsigned> owner;
        int status;
        std::string logged;  // "" when answered
    };
    // An owner that cannot be determined is refused just like a wrong one. Uid 0 gets no exception
    // either: only equality with 4242 lets a request through.
    const std::vector<Case> cases = {
        {std::nullopt, 403, "Cliente de cuenta desconocida"},
        {4243, 403, "Cliente de otra cuenta (uid 4243)"},
        {0, 403, "Cliente de otra cuenta (uid 0)"},
        {4242, 200, ""},
    };
    for (const Case& c : cases) {
        owners->set(c.owner);
        const int before = session_.touched();
        testing::internal::CaptureStdout();
        const CurlAnswer a = curl_answer(at(3001, "/api/token"), curl_headers({"Origin: " + kWeb}));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(a.status, c.status) << c.logged;
        if (c.status == 403) {
            EXPECT_EQ(session_.touched(), before) << c.logged;
            EXPECT_FALSE(a.has("Access-Control-Allow-Origin")) << c.logged;
            EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/token: " + c.logged + "\n"), std::string::npos)
                << out;
        } else {
            EXPECT_EQ(a.body, R"({"token": "tok-current"})");
        }
    }
    // Pages and files are for anyone who can reach the port: no lookup for them.
    const int questions = owners->questions();
    EXPECT_EQ(curl_answer(at(3001, "/app.js")).status, 200);
    EXPECT_EQ(owners->questions(), questions);
}

TEST_F(DesktopAuthServerTest, StartStopAndThePortSearch) {
    auto bridge = make_bridge();
    EXPECT_EQ(bridge->port(), std::nullopt);
    bridge->stop();  // never started: nothing

    testing::internal::CaptureStdout();
    EXPECT_EQ(bridge->start(), std::optional<int>(3001));
    EXPECT_EQ(bridge->start(), std::optional<int>(3001));
    bridge->stop();
    bridge->stop();
    std::string out = testing::internal::GetCapturedStdout();
    // The lines are searched for as one block, so the three start-up lines, the notice of the
    // second start and the line of the stop must follow each other with nothing in between.
    EXPECT_NE(out.find("✅ Desktop Auth Server ejecutándose en http://localhost:3001\n"
                       "📊 Sirviendo página de auth en http://localhost:3001/desktop-auth\n"
                       "📊 Sirviendo página de preferencias en http://localhost:3001/preferences\n"
                       "[BRIDGE] Desktop Auth Server ya está corriendo en puerto 3001\n"
                       "[BRIDGE] Deteniendo Desktop Auth Server (puerto 3001)...\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(bridge->port(), std::nullopt);
    EXPECT_NE(curl_answer(at(3001, "/preferences")).status, 200);  // nothing listens any more

    {
        // The holders live only inside this block. They keep 3001 and 3002 busy, so the search
        // moves on twice and binds 3003; leaving the block frees both ports, which the start after
        // it relies on.
        PortHolder a(3001), b(3002);
        ASSERT_TRUE(a.ok() && b.ok());
        testing::internal::CaptureStdout();
        EXPECT_EQ(bridge->start(), std::optional<int>(3003));
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[BRIDGE] Puerto 3001 ya está en uso, probando 3002\n"
                           "[BRIDGE] Puerto 3002 ya está en uso, probando 3003\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(bridge->port(), std::optional<int>(3003));
        // The Host rule follows the port actually bound.
        EXPECT_EQ(curl_answer(at(3003, "/api/token")).status, 200);
        // This same header is accepted while the bridge sits on 3001. A rule with a fixed port
        // would let it through here and refuse the true one.
        EXPECT_EQ(curl_answer(at(3003, "/api/token"), curl_headers({"Host: localhost:3001"})).status, 403);
        bridge->stop();
    }
    // After a stop the search starts again from the first port.
    EXPECT_EQ(bridge->start(), std::optional<int>(3001));
    bridge->stop();

    // The holders stay in the vector until the test ends, so both starts below face five busy
    // ports.
    std::vector<std::unique_ptr<PortHolder>> all;
    for (int port = 3001; port <= 3005; ++port) {
        all.push_back(std::make_unique<PortHolder>(port));
        ASSERT_TRUE(all.back()->ok()) << port;
    }
    std::string error;
    // Five tries from 3001 cover exactly the held ports 3001 to 3005, so none is left and the
    // system's reason for the failure is reported.
    EXPECT_EQ(bridge->start(3001, 5, &error), std::nullopt);
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_EQ(bridge->port(), std::nullopt);
    // With zero tries no bind happens and there is no system error to pass on. The fixed message
    // must also replace the text that the previous call left in the same string.
    EXPECT_EQ(bridge->start(3001, 0, &error), std::nullopt);
    EXPECT_EQ(error, "No se pudo bindear el Desktop Auth Server");
}

// ---- a real browser ---------------------------------------------------------

// Serves the fixture page that calls the bridge, from its own origin.
class CallerPage {
public:
    explicit CallerPage(int first_port) {
        // The pattern takes every path, so "/caller.html" needs no file of that name. A fixture
        // that cannot be read gives an empty page, which then reports no result to the test.
        server_.get("*", [](const LoopbackRequest&, LoopbackResponse& response) {
            const auto page = read_file(std::string(STELVANE_TEST_FIXTURES) + "/bridge/fetch_token_page.html");
            response.set_body(page.value_or(""), "text/html");
        });
        // The result is not looked at here; the test checks that port() is above 0. The two
        // callers start at 47410 and 47470, and the first range ends at 47460, so they cannot
        // compete for a port.
        server_.listen_first_free(first_port, first_port + 50);
    }
    int port() const { return server_.port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    LoopbackHttpServer server_;
};

// How many running processes have `argument` on their command line (a zombie
// has none).
int processes_with_argument(const std::string& argument) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes; names such as "self" or "meminfo" are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The arguments in cmdline are separated by null bytes, so each is read up to '\0' and
        // compared whole: a profile "/tmp/ab" does not count for "/tmp/a". A process that ends
        // between the listing and the open yields an unreadable stream and adds nothing. The break
        // counts a process once even if it repeats the argument.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0')) {
            if (arg == argument) {
                ++found;
                break;
            }
        }
    }
    return found;
}

Json open_in_chromium(const std::string& url) {
    TempDir profile;
    // Generous: a cold browser's start on a loaded machine took more than 20 s;
    // an answered page ends the wait at once.
    NodePeer node("bridge/browser_page_result.js", {url, profile.path(), "60000"});
    // Takes the first line that is a JSON object and passes over any other. The 90000 here leaves
    // room beyond the 60000 given to the script.
    const auto result = node.wait_for([](const Json& line) { return line.is_object(); }, 90000);
    // By the time the result is told the browser is on its way out, so that a
    // test may end its script at once: a browser left behind kept the test's
    // output open and the run did not end before its time-out.
    node.kill_now();
    // Each call has a profile folder of its own, so this argument singles out the browser started
    // here from any other on the machine. The wait comes before the profile goes out of scope,
    // while the browser could still be using the folder.
    const std::string own_profile = "--user-data-dir=" + profile.path();
    EXPECT_TRUE(wait_until([&] { return processes_with_argument(own_profile) == 0; }, 20000))
        << "a browser outlived the script that started it";
    // The fallback is an object too, so the callers' value() and contains() lookups still work:
    // they find no status, body or error, and the checks fail with this text in the message.
    return result ? *result : Json{{"unparsed", "no result line"}};
}

TEST_F(DesktopAuthServerTest, ChromiumReadsTheTokenFromAnAllowedOriginOnly) {
    CallerPage allowed(47410);
    CallerPage foreign(47470);
    ASSERT_GT(allowed.port(), 0);
    ASSERT_GT(foreign.port(), 0);

    DesktopAuthSettings settings;
    settings.page_folder = pages_.path();
    // The origin is known only once the page server has its port. It is copied into the callback,
    // which therefore does not depend on the CallerPage object.
    const std::string allowed_origin = allowed.origin();
    settings.allowed_origins = [allowed_origin] { return std::vector<std::string>{kWeb, allowed_origin}; };
    settings.session = session_.bind();
    DesktopAuthServer bridge(std::move(settings));
    const auto port = bridge.start();
    ASSERT_TRUE(port);
    // The page learns the bridge's port from the query, so unlike the curl tests this one also
    // works when the search ended on a port other than 3001.
    const std::string query = "/caller.html?bridgePort=" + std::to_string(*port);

    const Json good = open_in_chromium(allowed.origin() + query);
    EXPECT_EQ(good.value("status", 0), 200) << good.dump();
    EXPECT_EQ(good.value("body", ""), R"({"token": "tok-current"})") << good.dump();
    // The allowed page goes first and causes exactly one read. That count is the baseline: it must
    // still be 1 after the foreign page has made its requests.
    EXPECT_EQ(session_.reads, 1);

    testing::internal::CaptureStdout();
    const Json bad = open_in_chromium(foreign.origin() + query + "&embed=1");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bad.contains("error")) << bad.dump();  // the fetch is blocked for the page
    EXPECT_FALSE(bad.contains("body")) << bad.dump();
    EXPECT_TRUE(bad.value("embedded", false)) << bad.dump();
    // Nor did the bridge send the token or renew the session for it: the
    // fetch, the <img> of /api/refresh and the <script> of /api/token were all refused.
    EXPECT_EQ(session_.reads, 1);
    EXPECT_EQ(session_.recoveries, 0);
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/token: Origin \"" + foreign.origin() + "\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/refresh: Sec-Fetch-Site \"cross-site\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[BRIDGE] Solicitud rechazada en /api/token: Sec-Fetch-Site \"cross-site\""), std::string::npos)
        << out;
}

// ---- the process's bridge ---------------------------------------------------

std::string at3001(const std::string& target) {
    // The fixture's own helper is a protected member, out of reach for the plain TEST below.
    return "http://127.0.0.1:3001" + target;
}

TEST(ProcessDesktopAuthServer, UsesTheSettingsAndTheSessionStore) {
    TempDir home;
    EnvGuard env;
    // Both data folders are pointed into an empty temporary one, so the session store starts
    // without a session and the developer's real one is neither read nor changed.
    env.set("APPDATA", home.file("roaming"));
    env.set("LOCALAPPDATA", home.file("local"));
    env.set("STELVANE_WEB_HOST", "http://127.0.0.1:3093/");
    env.set("STELVANE_API_HOST", "http://127.0.0.1:9");
    env.unset("STELVANE_AUTH_PAGE_HOST");

    EXPECT_EQ(get_desktop_auth_server_port(), std::nullopt);
    stop_desktop_auth_server();
    // These functions share one server for the whole process, so the second start returns the port
    // already bound. The test has to end with it stopped, or 3001 would stay taken for whatever
    // runs next in this process.
    ASSERT_EQ(start_desktop_auth_server(), std::optional<int>(3001));
    EXPECT_EQ(start_desktop_auth_server(), std::optional<int>(3001));
    EXPECT_EQ(get_desktop_auth_server_port(), std::optional<int>(3001));

    // No session: the renewal is tried and the token is null.
    CurlAnswer a = curl_answer(at3001("/api/token"), curl_headers({"Origin: http://127.0.0.1:3093"}));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"token": null})");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3093");
    a = curl_answer(at3001("/api/refresh"), curl_headers({"Origin: http://127.0.0.1:9"}));
    EXPECT_EQ(a.body, R"({"success": false, "token": null})");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "http://127.0.0.1:9");
    // The slash is dropped from the setting only. A request's Origin is still compared as sent, so
    // the very text of the setting is refused.
    EXPECT_EQ(curl_answer(at3001("/api/token"), curl_headers({"Origin: http://127.0.0.1:3093/"})).status, 403);

    stop_desktop_auth_server();
    stop_desktop_auth_server();
    EXPECT_EQ(get_desktop_auth_server_port(), std::nullopt);
}

}  // namespace

}  // namespace stelvane
