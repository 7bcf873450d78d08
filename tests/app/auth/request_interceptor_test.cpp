// ctest: TIMEOUT 120
// The request interceptor: its matching rules, and the headers a real Qt
// WebEngine view sends with it installed, recorded by loopback servers.
#include "app/auth/request_interceptor.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/loopback_http_server.h"
#include "support/wait.h"

namespace stelvane {

namespace {

TEST(RequestInterceptorAuthority, ReadsTheNetworkLocation) {
    struct Case {
        const char* input;
        const char* authority;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"https://App.Example.com", "app.example.com"},
        {"https://app.example.com/preferences?tab=1#top", "app.example.com"},
        {"https://app.example.com:8443/x", "app.example.com:8443"},
        {"App.Example.com:8443", "app.example.com:8443"},
        {"localhost:3000/preferences", "localhost:3000"},
        {"app.example.com", "app.example.com"},
        {"https://app.example.com:443", "app.example.com:443"},  // the default port stays as written
        {"http://User:pw@Host:8080/p", "user:pw@host:8080"},
        {"  https://app.example.com", "app.example.com"},
        {"https://app.example.com?next=/x", "app.example.com"},
        {"not a host/but://something", ""},  // "://" present, no scheme before it: no location
    };
    // The checks are non-fatal, so one wrong row does not hide the rows after it; the streamed
    // input tells which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(QuenzRequestInterceptor::_authority_of(QString::fromUtf8(c.input)).toStdString(), c.authority)
            << c.input;
    }
    // With and without a scheme, an address must reduce to the same authority, so the authority
    // alone cannot tell http from https. The matching tests below check the scheme separately.
    EXPECT_EQ(QuenzRequestInterceptor::_authority_of("app.example.com:8443"),
              QuenzRequestInterceptor::_authority_of("https://app.example.com:8443/preferences"));
}

TEST(RequestInterceptorMatching, BearerOnlyForTheFrontendOriginUnderThePrefix) {
    // The frontend is given in mixed case and without a prefix argument, so the rows rely on the
    // default prefix, /preferences, and on case being ignored in the host.
    QuenzRequestInterceptor interceptor("tok", "https://App.Example.com");
    struct Case {
        const char* url;
        bool bearer;
    };
    // A row is true only when scheme, whole authority and path prefix all agree. The authority is
    // compared as text, so ":443" differs from no port although https implies it, and "someone@"
    // makes another authority. A longer host that merely begins with the frontend's, or a query
    // that mentions it, does not count.
    const std::vector<Case> cases = {
        {"https://app.example.com/preferences", true},
        {"https://app.example.com/preferences/", true},
        {"https://APP.example.com/preferences/billing?x=1", true},
        {"https://app.example.com/preferencesX", true},  // textual prefix
        {"https://app.example.com/", false},
        {"https://app.example.com", false},
        {"https://app.example.com/connect", false},
        {"https://app.example.com/x/preferences", false},
        {"http://app.example.com/preferences", false},  // plain http to the https frontend's host
        {"wss://app.example.com/preferences", false},
        {"https://app.example.com:443/preferences", false},  // ports as written
        {"https://app.example.com:8443/preferences", false},
        {"https://cdn.example.com/preferences", false},
        {"https://app.example.com.evil.test/preferences", false},
        {"https://evil.test/preferences?host=app.example.com", false},
        {"https://someone@app.example.com/preferences", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interceptor._sends_bearer_to(QUrl(QString::fromUtf8(c.url))), c.bearer) << c.url;
    }
}

TEST(RequestInterceptorMatching, TokenFrontendAndPrefixRules) {
    // The same page address is tried against different interceptors, so a changed answer comes
    // from the token, frontend or prefix given to them.
    const QUrl page("http://localhost:3000/preferences");
    EXPECT_FALSE(QuenzRequestInterceptor().frontend_authority().size());
    EXPECT_FALSE(QuenzRequestInterceptor("", "http://localhost:3000")._sends_bearer_to(page));
    EXPECT_FALSE(QuenzRequestInterceptor("tok", "")._sends_bearer_to(page));
    // A bare host is an http address.
    EXPECT_TRUE(QuenzRequestInterceptor("tok", "localhost:3000")._sends_bearer_to(page));
    // The bare frontend counts as http, so the same host and port over https is refused.
    EXPECT_FALSE(
        QuenzRequestInterceptor("tok", "localhost:3000")._sends_bearer_to(QUrl("https://localhost:3000/preferences")));
    EXPECT_FALSE(QuenzRequestInterceptor("tok", "http://localhost:3001")._sends_bearer_to(page));
    // Another protected prefix.
    QuenzRequestInterceptor dashboard("tok", "http://localhost:3000/dashboard", "/dashboard");
    EXPECT_TRUE(dashboard._sends_bearer_to(QUrl("http://localhost:3000/dashboard/x")));
    EXPECT_FALSE(dashboard._sends_bearer_to(page));
    // set_token in place.
    QuenzRequestInterceptor renewed("", "http://localhost:3000");
    // The token is consulted at each call: one interceptor goes from no match to a match and back
    // as the token is set and emptied, with its frontend unchanged.
    EXPECT_FALSE(renewed._sends_bearer_to(page));
    renewed.set_token("new");
    EXPECT_TRUE(renewed._sends_bearer_to(page));
    renewed.set_token("");
    EXPECT_FALSE(renewed._sends_bearer_to(page));
}

// ---- a real web view against header-recording servers ----------------------

struct SeenHeaders {
    std::string x_client;
    std::string authorization;
    // Keeps a missing Authorization header apart from one sent with an empty value; the string
    // alone would be empty in both cases.
    bool has_authorization = false;
};

// Records the headers of every request by "port path" and serves a page that
// loads images from the hosts the test names.
class RecordingServer {
public:
    bool start() {
        // One handler answers every GET path. It records the headers before it answers, so a path
        // found in seen() has been requested, though its response may still be on the way.
        server_.get("*", [this](const LoopbackRequest& request, LoopbackResponse& response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                SeenHeaders seen;
                seen.x_client = request.header("X-Client");
                // Walks the headers instead of asking for one by name, to learn whether
                // Authorization was present at all. Header names are case-insensitive in HTTP,
                // hence the comparison.
                for (const auto& [name, value] : request.headers) {
                    if (QString::fromStdString(name).compare("Authorization", Qt::CaseInsensitive) == 0) {
                        seen.has_authorization = true;
                        seen.authorization = value;
                    }
                }
                // The key is the path alone, without the port, so a repeated request for a path
                // replaces the earlier record. Each server has its own map, which keeps the ports
                // apart.
                seen_[request.path] = seen;
            }
            // The size test comes first because size() - 5 is unsigned and would wrap on a shorter
            // path. "/preferences/r1/page.html" gets the page, and "/preferences/r1/same.gif" gets
            // the image.
            if (request.path.size() > 5 && request.path.compare(request.path.size() - 5, 5, ".html") == 0) {
                response.set_body(page_, "text/html");
            } else {
                // A 1x1 GIF, so image loads complete.
                static const char gif[] =
                    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01"
                    "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
                // The length is passed explicitly because the data contains zero bytes, which
                // would cut a plain C string short; the - 1 leaves out the literal's own
                // terminator.
                response.set_body(std::string(gif, sizeof gif - 1), "image/gif");
                response.set_header("Cache-Control", "no-store");
            }
        });
        return server_.listen_first_free(47310, 47390);
    }
    int port() const { return server_.port(); }
    void set_page(std::string page) { page_ = std::move(page); }
    // Returns a copy made under the lock, so a caller can search it while further requests are
    // being recorded.
    std::map<std::string, SeenHeaders> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    LoopbackHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, SeenHeaders> seen_;
    std::string page_;
};

class RequestInterceptorViewTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(frontend_.start());
        // Started while the first server still holds its port, so the two listen on different
        // ports and differ in authority even on the same host.
        ASSERT_TRUE(other_.start());
        profile_ = std::make_unique<QWebEngineProfile>();  // off the record, its own cache
        profile_->setHttpCacheType(QWebEngineProfile::NoCache);
        page_ = new QWebEnginePage(profile_.get());
        view_ = std::make_unique<QWebEngineView>();
        view_->setPage(page_);
        view_->resize(400, 300);
        view_->show();
    }
    void TearDown() override {
        view_.reset();  // the page and view go before their profile
        profile_.reset();
    }

    std::string fp() const { return std::to_string(frontend_.port()); }

    // Loads /preferences/<round>/page.html from the frontend server; the page
    // pulls images from the same authority under and outside the prefix, from
    // the same server under another host name, and from another port.
    void load_round(const std::string& round) {
        const std::string op = std::to_string(other_.port());
        // The page must be set before the load, since it carries this round's image paths. The
        // round name is in each path, so a late request from an earlier round cannot satisfy this
        // round's wait; names must therefore not repeat within a test.
        frontend_.set_page(
            "<html><body>"
            "<img src='/preferences/" +
            round +
            "/same.gif'>"
            "<img src='/connect/" +
            round +
            "/outside.gif'>"
            "<img src='http://localhost:" +
            fp() + "/preferences/" + round +
            "/other-name.gif'>"
            "<img src='http://127.0.0.1:" +
            op + "/preferences/" + round +
            "/other-port.gif'>"
            "</body></html>");
        frontend_.clear();
        other_.clear();
        view_->load(QUrl(QString::fromStdString("http://127.0.0.1:" + fp() + "/preferences/" + round + "/page.html")));
        const std::vector<std::string> want = {
            "/preferences/" + round + "/page.html", "/preferences/" + round + "/same.gif",
            "/connect/" + round + "/outside.gif", "/preferences/" + round + "/other-name.gif"};
        // Waits for the four paths on the frontend server and the one on the other server; extra
        // requests are ignored. A timeout is fatal only to this helper: the test goes on to
        // expect_round, which then fails on the missing path.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto seen = frontend_.seen();
                for (const auto& path : want)
                    if (!seen.count(path)) return false;
                return other_.seen().count("/preferences/" + round + "/other-port.gif") > 0;
            },
            20000))
            << "the page's requests did not all arrive";
    }

    // Path suffix → expected Authorization ("" = none) for the round.
    void expect_round(const std::string& round, const std::map<std::string, std::string>& bearer) {
        auto seen = frontend_.seen();
        // Merges both servers into one local map. The "other:" prefix keeps an equal path on the
        // second server from overwriting the frontend's entry.
        for (const auto& [path, value] : other_.seen()) seen["other:" + path] = value;
        const std::map<std::string, std::string> where = {
            {"page.html", "/preferences/" + round + "/page.html"},
            {"same.gif", "/preferences/" + round + "/same.gif"},
            {"outside.gif", "/connect/" + round + "/outside.gif"},
            {"other-name.gif", "/preferences/" + round + "/other-name.gif"},
            {"other-port.gif", "other:/preferences/" + round + "/other-port.gif"},
        };
        for (const auto& [name, key] : where) {
            // Must precede the lookup below, because operator[] would insert blank headers for a
            // path that never arrived.
            ASSERT_TRUE(seen.count(key)) << key;
            const SeenHeaders& s = seen[key];
            EXPECT_EQ(s.x_client, "Quenz") << round << " " << name;
            // A name left out of the map means no bearer is expected, so an empty map demands that
            // none of the five requests carries Authorization. X-Client is required on all five
            // either way.
            const std::string want = bearer.count(name) ? bearer.at(name) : "";
            if (want.empty()) {
                EXPECT_FALSE(s.has_authorization) << round << " " << name << ": " << s.authorization;
            } else {
                EXPECT_EQ(s.authorization, want) << round << " " << name;
            }
        }
    }

    RecordingServer frontend_;
    RecordingServer other_;
    std::unique_ptr<QWebEngineProfile> profile_;
    QWebEnginePage* page_ = nullptr;
    std::unique_ptr<QWebEngineView> view_;
};

TEST_F(RequestInterceptorViewTest, ClientTagEverywhereBearerOnlyOnTheFrontendsProtectedRoute) {
    QuenzRequestInterceptor interceptor("", QString::fromStdString("http://127.0.0.1:" + fp() + "/preferences"));
    page_->setUrlRequestInterceptor(&interceptor);

    load_round("r1");  // no token yet
    expect_round("r1", {});

    // The interceptor stays installed while its token changes, so each later round shows that the
    // new value reaches the next load without reinstalling it.
    interceptor.set_token("tok-one");
    load_round("r2");
    expect_round("r2", {{"page.html", "Bearer tok-one"}, {"same.gif", "Bearer tok-one"}});

    interceptor.set_token("tok-two");
    load_round("r3");
    expect_round("r3", {{"page.html", "Bearer tok-two"}, {"same.gif", "Bearer tok-two"}});

    interceptor.set_token("");
    load_round("r4");
    expect_round("r4", {});
    // The interceptor is a local that dies before TearDown destroys the view, so it is detached
    // first. Fatal failures inside the helpers return only from them, so this line is still
    // reached.
    page_->setUrlRequestInterceptor(nullptr);
}

TEST_F(RequestInterceptorViewTest, HttpsFrontendNeverGetsTheBearerOverPlainHttp) {
    // Host, port and paths are those that earn the bearer when the frontend is http; only the
    // scheme differs. The page is still loaded over http, so even page.html and same.gif must
    // arrive without the token.
    QuenzRequestInterceptor interceptor("tok", QString::fromStdString("https://127.0.0.1:" + fp()));
    page_->setUrlRequestInterceptor(&interceptor);
    load_round("s1");
    expect_round("s1", {});
    page_->setUrlRequestInterceptor(nullptr);
}

TEST_F(RequestInterceptorViewTest, ProfileWideWithoutArgumentsAddsTheTagOnly) {
    // Built without arguments it has neither token nor frontend, so nothing can match and only
    // X-Client is added. Here it is installed on the profile instead of on the page.
    QuenzRequestInterceptor interceptor;
    profile_->setUrlRequestInterceptor(&interceptor);
    load_round("p1");
    expect_round("p1", {});
    profile_->setUrlRequestInterceptor(nullptr);
}

}  // namespace

}  // namespace stelvane
