// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// What the chat panel lets out of the program, from the shipped chat page
// through the real host: links clicked in the feed, Streamlink started for a
// channel, and the Twitch moderation consent in the browser. Stand-ins of
// streamlink, xdg-open and x-www-browser, alone on PATH, record their argv,
// session, parent and open descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/storage/user_storage.h"
#include "base/log_capture.h"
#include "base/url_codec.h"
#include "chat_host_fixture.h"
#include "shell/error_log.h"
#include "support/backend_token.h"

namespace stelvane {
namespace island_test {
namespace {

// A token that is valid for an hour and whose signature holds characters
// that must be percent-encoded in an address.
const std::string kTokenSignature = "c2lnbmF0dXJl/+=Zq9";

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// State letter and parent of a process from /proc; state 0 once it has gone.
std::pair<char, int> process_state(int pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return {0, 0};
    return {state, ppid};
}

bool has_zombie_child(pid_t parent) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) continue;
        const auto [state, ppid] = process_state(pid);
        if (state == 'Z' && ppid == parent) return true;
    }
    return false;
}

class ChatWidgetBrowserTest : public ChatHostTest {
public:
    static void SetUpTestSuite() {
        build([](EnvGuard& env, TempDir& folder) {
            // Trailing slashes: the consent address must still have one "/" before "auth".
            env.set("STELVANE_API_HOST", "http://127.0.0.1:3999//");
            token_ = backend_token("user-1", kTokenSignature);
            ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));
            for (const char* dir : {"records", "bin", "xdg", "browser"})
                QDir().mkpath(QString::fromStdString(folder.file(dir)));
            const std::string standin = std::string(STELVANE_TEST_FIXTURES) + "/chat/recording_standin.py";
            for (const auto& [dir, name] : std::vector<std::pair<std::string, std::string>>{
                     {"bin", "streamlink"}, {"xdg", "xdg-open"}, {"browser", "x-www-browser"}}) {
                const std::string target = folder.file(dir + "/" + name);
                ASSERT_TRUE(QFile::copy(QString::fromStdString(standin), QString::fromStdString(target)));
                ::chmod(target.c_str(), 0755);
            }
            env.set("STELVANE_TEST_STANDIN_DIR", folder.file("records"));
            env.unset("BROWSER");
            env.unset("DEFAULT_BROWSER");
        });
        // Every error and Qt message goes to the program's own log file.
        setup_error_log_at(folder_->file("error.log"), 10485760, 5);
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(chat_idle());
        for (const QString& f : QDir(QString::fromStdString(folder_->file("records"))).entryList(QDir::Files))
            QFile::remove(QString::fromStdString(folder_->file("records/")) + f);
        js(chat(), "window.__log=[];window.__results={};");
    }
    static void use_path(std::initializer_list<const char*> dirs) {
        std::string path;
        for (const char* d : dirs) path += (path.empty() ? "" : ":") + folder_->file(d);
        path_guard_.set("PATH", path);
    }
    // The records of the stand-in called name, once count of them have arrived.
    static std::vector<Json> records(const std::string& name, std::size_t count, int timeout_ms = 10000) {
        std::vector<Json> found;
        wait_until(
            [&] {
                found.clear();
                const QDir dir(QString::fromStdString(folder_->file("records")));
                for (const QString& f : dir.entryList({QString::fromStdString(name) + "-*.json"}, QDir::Files,
                                                      QDir::Time | QDir::Reversed)) {
                    Json j = py_loads(file_text(dir.filePath(f).toStdString()));
                    if (!j.is_discarded()) found.push_back(j);
                }
                return found.size() >= count;
            },
            timeout_ms);
        return found;
    }
    static std::vector<std::string> opened_urls(const std::string& name, std::size_t count, int timeout_ms) {
        std::vector<Json> r = records(name, count, timeout_ms);
        std::sort(r.begin(), r.end(), [](const Json& a, const Json& b) { return a["pid"] < b["pid"]; });
        std::vector<std::string> urls;
        for (const Json& j : r) urls.push_back(j["argv"].back().get<std::string>());
        return urls;
    }

    static inline std::string token_;
    static inline EnvGuard path_guard_;
};

// First in the binary: the toolkit remembers the first browser it finds, and
// before it has found one it names the URL it could not open in a warning.
TEST_F(ChatWidgetBrowserTest, TheConsentOpensTheBackendPageWithTheEncodedToken) {
    const std::string expected = "http://127.0.0.1:3999/auth/twitch?token=" + url_quote(token_) + "&clientType=Quenz";
    ASSERT_NE(expected.find("%2F%2B%3DZq9"), std::string::npos);
    LogCapture log;

    // No xdg-open: the desktop's handler has nothing to start, the browser itself is asked.
    use_path({"browser"});
    js(chat(), "document.getElementById('authorizeButton').click();");
    EXPECT_EQ(opened_urls("x-www-browser", 1, 10000), std::vector<std::string>{expected});
    ASSERT_TRUE(chat_idle());
    EXPECT_TRUE(log.contains(LogLevel::Info, "[CHAT_WIDGET] Twitch abierto con el navegador de respaldo"))
        << log.dump();
    EXPECT_TRUE(chat_events("twitch:reauth:open:error").empty());
    SetUp();

    // No browser at all: the page is told.
    use_path({"none"});
    js(chat(), "document.getElementById('authorizeButton').click();");
    EXPECT_TRUE(wait_until([] { return !chat_events("twitch:reauth:open:error").empty(); }, 10000));
    EXPECT_TRUE(log.contains(LogLevel::Error, "[CHAT_WIDGET] Ningún mecanismo pudo abrir Twitch")) << log.dump();
    SetUp();

    // The desktop's handler.
    use_path({"xdg", "browser"});
    js(chat(), "document.getElementById('authorizeButton').click();");
    EXPECT_EQ(opened_urls("xdg-open", 1, 10000), std::vector<std::string>{expected});
    EXPECT_TRUE(records("x-www-browser", 1, 300).empty());

    logging_flush();
    const std::string written = file_text(folder_->file("error.log"));
    EXPECT_NE(written.find("Ningún mecanismo pudo abrir Twitch"), std::string::npos) << written;
    for (const std::string& part :
         {backend_token_head(), backend_token_claims(), std::string("c2lnbmF0dXJl"), url_quote(token_)})
        EXPECT_EQ(written.find(part), std::string::npos) << part << " in\n" << written;
}

struct LinkCase {
    std::string link;
    bool in_message;     // linkified by the page from a chat message; else an anchor the probe adds
    std::string opened;  // the URL the browser gets; empty when nothing may open
};

TEST_F(ChatWidgetBrowserTest, OnlyWebLinksClickedInTheFeedReachTheBrowser) {
    use_path({"xdg"});
    const std::vector<LinkCase> cases = {
        {"http://example.test/a?b=1", true, "http://example.test/a?b=1"},
        {"HTTPS://Example.test/Path", true, "https://example.test/Path"},
        {"https:///only-a-path", true, ""},
        {"javascript:alert(1)", false, ""},
        {"file:///etc/passwd", false, ""},
        {"", false, ""},
        {"https://example.test/last", true, "https://example.test/last"},
    };
    std::vector<std::string> expected;
    int n = 0;
    for (const LinkCase& c : cases) {
        const std::string id = "link-" + std::to_string(++n);
        if (c.in_message) {
            panel_->push_event("twitch:chat:message",
                               {{"messageId", id},
                                {"text", "mira " + c.link + " ahora"},
                                {"user", {{"id", "u1"}, {"login", "ann"}, {"displayName", "Ann"}}}});
            ASSERT_TRUE(chat_idle());
        } else {
            js(chat(),
               QString::fromStdString(
                   "var a=document.createElement('a');a.className='chat-link';a.dataset.url=" + py_dumps(Json(c.link)) +
                   ";a.textContent='x';a.dataset.case='" + id + "';document.getElementById('feed').appendChild(a);"));
        }
        const std::string selector =
            c.in_message ? "[data-message-id=\"" + id + "\"] a.chat-link" : "a.chat-link[data-case=\"" + id + "\"]";
        const Json clicked =
            js_json(chat(), QString::fromStdString("(function(){var a=document.querySelector('" + selector +
                                                   "');if(!a)return false;a.click();return true;})()"));
        ASSERT_EQ(clicked, true) << c.link;
        process_events_for(200);
        if (!c.opened.empty()) expected.push_back(c.opened);
        EXPECT_EQ(opened_urls("xdg-open", expected.size(), 5000), expected) << "after " << c.link;
    }
    // Nothing more arrives late.
    process_events_for(500);
    EXPECT_EQ(opened_urls("xdg-open", expected.size(), 100), expected);
}

struct ChannelCase {
    std::string given;
    std::string channel;  // empty: refused
};

TEST_F(ChatWidgetBrowserTest, StreamlinkStartsDetachedForAWellFormedChannelOnly) {
    use_path({"bin"});
    // A descriptor of ours without close-on-exec: the child must not get it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string path = folder_->file("bin/streamlink");
    const std::vector<ChannelCase> cases = {
        {"ann_1", "ann_1"},
        {"#ann", "ann"},
        {"@#@Bob", "Bob"},
        {std::string(25, 'a'), std::string(25, 'a')},
        {std::string(26, 'a'), ""},
        {"ann-1", ""},
        {"ann 1", ""},
        {"ann.1", ""},
        {"añn", ""},
        {"#", ""},
        {"", ""},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.given);
        SetUp();
        const Json answer = chat_slot("openStreamlink", py_dumps(Json(c.given)));
        if (c.channel.empty()) {
            EXPECT_EQ(answer, false);
            process_events_for(300);
            EXPECT_TRUE(records("streamlink", 1, 100).empty());
            continue;
        }
        EXPECT_EQ(answer, true);
        const std::vector<Json> started = records("streamlink", 1);
        ASSERT_EQ(started.size(), 1u);
        const Json& r = started[0];
        EXPECT_EQ(r["argv"], Json::array({path, "https://www.twitch.tv/" + c.channel, "best"}));
        EXPECT_NE(r["sid"].get<int>(), ::getsid(0));
        EXPECT_EQ(r["fds"], Json::array({0, 1, 2}));
        EXPECT_NE(r["ppid"].get<int>(), ::getpid());
        // Once it has ended (gone, or a zombie of whoever adopted it) it is no zombie of ours.
        const int pid = r["pid"].get<int>();
        EXPECT_TRUE(wait_until(
            [&] {
                const char state = process_state(pid).first;
                return state == 0 || state == 'Z';
            },
            5000));
        EXPECT_NE(process_state(pid).second, ::getpid());
        EXPECT_FALSE(has_zombie_child(::getpid()));
    }
    ::close(leaked);
}

TEST_F(ChatWidgetBrowserTest, WithoutStreamlinkOnThePathTheAnswerIsFalseAndNothingIsLogged) {
    use_path({"xdg", "browser"});
    LogCapture log;
    EXPECT_EQ(chat_slot("openStreamlink", "'ann'"), false);
    process_events_for(300);
    // The panel's own auto-hide may slide it to the ear meanwhile; that line aside, nothing.
    std::vector<CapturedRecord> lines = log.records();
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const CapturedRecord& r) { return r.message.find("(autohide)") != std::string::npos; }),
        lines.end());
    EXPECT_TRUE(lines.empty()) << log.dump();
    EXPECT_TRUE(records("streamlink", 1, 100).empty());
}

TEST_F(ChatWidgetBrowserTest, WithoutATokenTheConsentOpensNothing) {
    use_path({"xdg", "browser"});
    ASSERT_TRUE(user_storage().clear_user_data());
    LogCapture log;
    js(chat(), "document.getElementById('authorizeButton').click();");
    EXPECT_TRUE(wait_until([] { return !chat_events("twitch:reauth:open:error").empty(); }, 10000));
    EXPECT_TRUE(
        log.contains(LogLevel::Warning, "[CHAT_WIDGET] No hay JWT disponible para autorizar moderación de Twitch"))
        << log.dump();
    EXPECT_TRUE(records("xdg-open", 1, 300).empty());
    EXPECT_TRUE(records("x-www-browser", 1, 100).empty());
    ASSERT_TRUE(user_storage().save_user_data({{"jwt", token_}, {"user", {{"id", "user-1"}}}}));
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
