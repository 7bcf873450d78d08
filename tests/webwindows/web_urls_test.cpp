// The web windows' URL and placement rules that need no window: token
// redaction and stripping, origins, the console's URL forms and the reading
// of the hand-off answer, the Chrome look-up on each platform, the URLs the
// island builds, and the centring arithmetic.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json.h"
#include "island/controller/overlay_web_windows.h"
#include "net/http_client.h"
#include "webwindows/web_auth_bootstrap.h"
#include "webwindows/web_console.h"
#include "webwindows/web_window_placement.h"

namespace stelvane {
namespace {

// The parameter name must match exactly and in the same case, so mytoken and Token keep their
// values. An empty value is replaced as well, a repeated token is replaced at each occurrence, and
// the order of parameters stays. Text after # is not part of the query, so #token=x is left alone.
TEST(WebUrls, RedactionReplacesOnlyTokenQueryValues) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/connect?token=abc&clientType=Quenz&bridgePort=3002",
         "http://h/connect?token=<redacted>&clientType=Quenz&bridgePort=3002"},
        {"http://h/connect?token=&x=1", "http://h/connect?token=<redacted>&x=1"},
        {"http://h/c?token=a&token=b", "http://h/c?token=<redacted>&token=<redacted>"},
        {"http://h/c?a=1&token=x", "http://h/c?a=1&token=<redacted>"},
        {"http://h/c?mytoken=x&Token=y", "http://h/c?mytoken=x&Token=y"},
        {"http://h/c#token=x", "http://h/c#token=x"},
        {"http://h/c?x=1", "http://h/c?x=1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_redact_url_token(in), out) << in;
}

// Stripping removes the whole pair with its separator: a=1&token=x&token=y&b=2 becomes a=1&b=2.
// When token was the sole parameter the question mark goes too, and a fragment such as #step
// survives.
TEST(WebUrls, StrippingDropsEveryTokenParameterAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/connect?token=abc&clientType=Quenz#step", "http://h/connect?clientType=Quenz#step"},
        {"http://h/connect?token=abc", "http://h/connect"},
        {"http://h/c?a=1&token=x&token=y&b=2", "http://h/c?a=1&b=2"},
        {"http://h/c?mytoken=x", "http://h/c?mytoken=x"},
        {"http://h/c#token=x", "http://h/c#token=x"},
        {"https://id.example/authorize", "https://id.example/authorize"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_strip_url_token(in), out) << in;
}

// Scheme and host come out in lower case, and a port is dropped only when it is the default of its
// own scheme: 443 for https, 80 for http, while 8443 stays. URLs without a web origin, such as
// data: and file:, give an empty string, as does empty input.
TEST(WebUrls, OriginsAreSpelledAsBrowsersSpellThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:3093/connect?token=x", "http://127.0.0.1:3093"},
        {"HTTPS://Web.Example.COM/", "https://web.example.com"},
        {"https://web.example.com:443/a", "https://web.example.com"},
        {"http://web.example.com:80", "http://web.example.com"},
        {"http://web.example.com:8443", "http://web.example.com:8443"},
        {"data:text/html,hi", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(web_origin_of(in), out) << in;
}

TEST(WebUrls, TheBootstrapCarriesTokenAndOriginsAsInertLiterals) {
    const std::string script =
        build_web_auth_bootstrap_script("a\"b\\c</script><b>", "Connect", {"http://127.0.0.1:1", "", "http://api"});
    EXPECT_NE(script.find(R"("a\"b\\c\u003c/script>\u003cb>")"), std::string::npos) << script;
    // Three origins went in and two come out: the empty one is dropped, not listed as an empty
    // string.
    EXPECT_NE(script.find(R"(["http://127.0.0.1:1", "http://api"])"), std::string::npos);
    EXPECT_EQ(script.find("</script>"), std::string::npos);
}

// An empty path counts as the root, which needs no returnTo. With a code, a deeper path moves into
// returnTo with its slashes percent-encoded; without one, the path is opened directly. An empty
// code is treated like a missing one, so no bare #handoff= is produced.
TEST(WebConsoleUrls, UrlsCarryTheCodeInTheFragmentAndThePathInReturnTo) {
    const std::string host = "http://web.test";
    EXPECT_EQ(console_url(host, "/", std::string("a/b+c")), "http://web.test/#handoff=a%2Fb%2Bc");
    EXPECT_EQ(console_url(host, "", std::string("q")), "http://web.test/#handoff=q");
    EXPECT_EQ(console_url(host, "/streams/42", std::string("q~_.-")),
              "http://web.test/?returnTo=%2Fstreams%2F42#handoff=q~_.-");
    EXPECT_EQ(console_url(host, "/streams/42", std::nullopt), "http://web.test/streams/42");
    EXPECT_EQ(console_url(host, "/streams/42", std::string()), "http://web.test/streams/42");
    EXPECT_EQ(console_url(host, "", std::nullopt), "http://web.test/");
}

// An empty string means the host is not configured, and the order of preference is web, sign-in,
// then API. With all three empty the result is empty too.
TEST(WebConsoleUrls, TheFrontendHostIsTheFirstConfiguredOne) {
    EXPECT_EQ(frontend_base_url({"http://web", "http://auth", "http://api"}), "http://web");
    EXPECT_EQ(frontend_base_url({"", "http://auth", "http://api"}), "http://auth");
    EXPECT_EQ(frontend_base_url({"", "", "http://api"}), "http://api");
    EXPECT_EQ(frontend_base_url({"", "", ""}), "");
}

// Failure has two forms. An object whose code is missing, null or empty gives no code and no
// message, while a body that is not an object, a refused status or a transport error also gives a
// message to print. The 401 row carries a well-formed code to show that the status is judged
// before the body is believed.
TEST(WebConsoleUrls, TheHandoffAnswerGivesACodeOnlyFromAnObjectBelowStatus400) {
    struct Case {
        std::string error;
        int status;
        std::string body;
        std::optional<std::string> code;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"", 200, R"({"code":"abc"})", "abc", ""},
        {"", 201, R"({"code":"abc","ttl":30})", "abc", ""},
        {"", 200, R"({"code":""})", std::nullopt, ""},
        {"", 200, R"({"code":null})", std::nullopt, ""},
        {"", 200, R"({"other":1})", std::nullopt, ""},
        {"", 200, R"(["code"])", std::nullopt, "No se pudo obtener handoff"},
        {"", 200, "not json", std::nullopt, "No se pudo obtener handoff"},
        {"", 401, R"({"code":"abc"})", std::nullopt, "[WEB_OPEN] ⚠️ handoff/create HTTP 401; abro sin handoff"},
        {"timed out", 0, "", std::nullopt,
         "[WEB_OPEN] ⚠️ No se pudo obtener handoff (timed out); abro sin handoff"},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.error = c.error;
        response.status = c.status;
        response.body = c.body;
        const HandoffOutcome outcome = read_handoff_response(response);
        EXPECT_EQ(outcome.code, c.code) << c.body;
        // An empty expectation needs its own exact check: searching for an empty string succeeds
        // in every message, so the find below would accept an unexpected warning.
        if (c.message_part.empty()) {
            EXPECT_EQ(outcome.message, "") << c.body;
        } else {
            EXPECT_NE(outcome.message.find(c.message_part), std::string::npos) << c.body << " -> " << outcome.message;
        }
    }
}

TEST(WebConsoleUrls, ChromeIsLookedForPerPlatformInOrder) {
    std::map<std::string, std::string> on_path;
    std::set<std::string> files;
    // Both look-ups capture their containers by reference, so changing on_path or files below
    // changes what the next call sees without rebuilding the lambdas.
    const ExecutableLookup which = [&](const std::string& name) -> std::optional<std::string> {
        auto it = on_path.find(name);
        if (it == on_path.end()) return std::nullopt;
        return it->second;
    };
    const PathExists exists = [&](const std::string& p) { return files.count(p) > 0; };
    const std::string url = "http://web/#handoff=x";

    EXPECT_FALSE(chrome_launch_for("Linux", url, which, exists));
    // Two candidates are present at once to pin their order: chromium-browser wins over chromium,
    // and google-chrome, added below, wins over both.
    on_path = {{"chromium", "/usr/bin/chromium"}, {"chromium-browser", "/snap/bin/chromium-browser"}};
    auto linux_launch = chrome_launch_for("Linux", url, which, exists);
    ASSERT_TRUE(linux_launch);
    EXPECT_EQ(linux_launch->program, "/snap/bin/chromium-browser");
    EXPECT_EQ(linux_launch->arguments, std::vector<std::string>{url});
    on_path["google-chrome"] = "/opt/google-chrome";
    EXPECT_EQ(chrome_launch_for("Linux", url, which, exists)->program, "/opt/google-chrome");

    // With PATH emptied, the Windows look-up has to fall back to the installed file. That file
    // stays in the set when chrome is added to PATH below, which shows that PATH is asked first.
    on_path.clear();
    files = {"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"};
    EXPECT_EQ(chrome_launch_for("Windows", url, which, exists)->program,
              "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe");
    on_path["chrome"] = "C:\\bin\\chrome.exe";
    EXPECT_EQ(chrome_launch_for("Windows", url, which, exists)->program, "C:\\bin\\chrome.exe");

    // The PATH entry and the Windows file are still in place here, and neither counts on macOS;
    // only the application bundle does.
    EXPECT_FALSE(chrome_launch_for("Darwin", url, which, exists));
    files = {"/Applications/Google Chrome.app"};
    const auto mac = chrome_launch_for("Darwin", url, which, exists);
    ASSERT_TRUE(mac);
    // The program is the system's open command, not a Chrome binary, so the browser's name travels
    // in the arguments ahead of the URL.
    EXPECT_EQ(mac->program, "open");
    EXPECT_EQ(mac->arguments, (std::vector<std::string>{"-a", "Google Chrome", url}));
}

// The token is percent-encoded because a bare + in a query is commonly decoded as a space: a+b/c=
// becomes a%2Bb%2Fc%3D. Without a port the bridgePort parameter is left out altogether, and the
// preferences URL carries no token.
TEST(WebWindowUrls, TheIslandsUrlsEncodeTheTokenAndNameOnlyAListeningBridge) {
    EXPECT_EQ(OverlayWebWindows::connect_url("http://web", "a+b/c=", 3002),
              "http://web/connect?token=a%2Bb%2Fc%3D&clientType=Quenz&bridgePort=3002");
    EXPECT_EQ(OverlayWebWindows::connect_url("http://web", "t", std::nullopt),
              "http://web/connect?token=t&clientType=Quenz");
    EXPECT_EQ(OverlayWebWindows::preferences_url("http://web", "/preferences", 3001),
              "http://web/preferences?clientType=Quenz&bridgePort=3001");
    EXPECT_EQ(OverlayWebWindows::preferences_url("http://web", "/preferences/audio", std::nullopt),
              "http://web/preferences/audio?clientType=Quenz");
}

// Each coordinate is the area's origin plus half the difference, rounded towards minus infinity.
// C++ integer division truncates towards zero, so a plain -101 / 2 would give -50 where -51 is
// expected. In the fourth case x is 1920 + (1280 - 980) / 2 = 2070 and y is 40 + (680 - 720) / 2 =
// 20.
TEST(WebWindowPlacement, CentringHalvesTheDifferenceRoundingDown) {
    struct Case {
        QRect area;
        QSize size;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1080}, {980, 720}, {470, 180}},
        {{0, 0, 1921, 1081}, {980, 720}, {470, 180}},     // odd difference: the extra pixel right and below
        {{0, 0, 1000, 600}, {1101, 701}, {-51, -51}},     // an excess of 101 px gives -51, not -50
        {{1920, 40, 1280, 680}, {980, 720}, {2070, 20}},  // origin of the area counts; taller by 40
        {{-1280, 0, 1280, 720}, {1200, 800}, {-1240, -40}},
    };
    for (const Case& c : cases) EXPECT_EQ(centered_position(c.area, c.size), c.expected);
}

// The bits are combined by OR, so other style bits survive and a second application changes
// nothing. The last case shows it: arithmetic addition would turn 0x000B0001 into 0x00160001.
TEST(WebWindowPlacement, TheWindowsNativeStepAddsOnlyTheMenuBits) {
    EXPECT_EQ(with_window_menu_bits(0), 0x000B0000L);
    EXPECT_EQ(with_window_menu_bits(0x10C00000L), 0x10CB0000L);
    EXPECT_EQ(with_window_menu_bits(0x000B0001L), 0x000B0001L);
}

}  // namespace
}  // namespace stelvane
