// ctest: RESOURCE_LOCK port_8000
#include "shell/page_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log_capture.h"
#include "net/loopback_http_server.h"
#include "shell/shell_test_helpers.h"
#include "support/curl.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;
using namespace shell_test;
using Clock = std::chrono::steady_clock;

namespace {

// curl's own view of an answer, quietly.
CurlRun curl(const QStringList& args) {
    return run_curl(QStringList{"-s"} + args);
}

// The server notices the lost client on its own thread, some time after the socket is closed, so
// the log is polled every 20 ms for up to 10 seconds instead of being read once.
bool wait_until_logged(const LogCapture& logs) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (logs.contains(LogLevel::Error, "HTTP handler error path=/big.bin: Broken pipe")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns status and content type as one text, such as "200 text/html", and drops the body.
// --path-as-is matters: without it curl would fold "/sub/../index.html" to "/index.html" itself,
// and the server would never see the dots.
std::string curl_summary(int port, const std::string& path, const QStringList& extra = {}) {
    return curl(extra + QStringList{"--path-as-is", "-o", "/dev/null", "-w", "%{http_code} %{content_type}",
                                    QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + path)})
        .out;
}

// One folder tree is shared by the whole suite, while each test gets a server of its own. Tests
// must therefore leave the tree unchanged. SECRET marks content outside the web folder that no
// answer may carry.
class PageServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once per suite because the tree includes a 24 MiB file; TearDownTestSuite deletes
        // it.
        fixture = new TempDir();
        const TempDir& t = *fixture;
        fs::create_directories(t.file("web/sub"));
        fs::create_directories(t.file("outside"));
        t.write("outside/secret.txt", "SECRET");
        // A sibling whose name starts with the web folder's own name.
        fs::create_directories(t.file("web-private"));
        // A check that merely compares text prefixes would accept this folder, since "web-private"
        // begins with "web".
        t.write("web-private/secret.txt", "SECRET");
        t.write("web/index.html", "<!doctype html><title>isla</title>");
        t.write("web/chat-widget.html", "<p>chat</p>");
        t.write("web/app.js", "export const a = 1;");
        t.write("web/UPPER.JS", "x");
        t.write("web/mod.mjs", "export const m = 1;");
        t.write("web/data.json", "{}");
        t.write("web/style.css", "body{}");
        t.write("web/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
        // The explicit length is needed: the text starts with a NUL, so the plain constructor
        // would yield an empty string.
        t.write("web/prog.wasm", std::string("\0asm", 4));
        t.write("web/blob.unknownext", "?");
        t.write("web/favicon.ico", "ICO");
        t.write("web/sub/page.html", "<p>sub</p>");
        // Links come in two kinds: those ending inside the web folder are served, those ending
        // outside are refused. Both kinds occur with absolute and with relative targets.
        fs::create_symlink(t.file("web/index.html"), t.file("web/link_in.html"));
        fs::create_symlink(t.file("outside/secret.txt"), t.file("web/link_out.txt"));
        fs::create_symlink(t.file("outside"), t.file("web/dir_out"));
        fs::create_symlink(t.file("web-private/secret.txt"), t.file("web/link_private.txt"));
        fs::create_symlink(t.file("web-private"), t.file("web/dir_private"));
        // A relative target is resolved from the folder holding the link, so this leads from web
        // up and into outside.
        fs::create_symlink("../outside/secret.txt", t.file("web/rel_out.txt"));
        fs::create_symlink("../outside", t.file("web/rel_dir_out"));
        fs::create_symlink("../index.html", t.file("web/sub/rel_in.html"));
        // Opening it for reading would wait for a writer.
        mkfifo(t.file("web/fifo").c_str(), 0600);
        t.write("web/five.txt", "abcde");
        std::ofstream big(t.file("web/big.bin"), std::ios::binary);
        // Far more than the leaving client reads, so the server still has data to send when the
        // connection is reset. The stream closes at the end of this function, which flushes the
        // file before a test asks for it.
        big << std::string(24 * 1024 * 1024, 'b');
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
        // The port is whichever one the search found free, so tests build their addresses from the
        // member and not from 8000.
        auto [s, p] = start_http_server(fixture->file("web"));
        server = std::move(s);
        port = p;
    }
    void TearDown() override {
        // Null when start_http_server threw in SetUp, since TearDown runs even then.
        if (server) {
            server->shutdown();
            server->server_close();
        }
    }

    static TempDir* fixture;
    std::unique_ptr<ReusingTCPServer> server;
    int port = 0;
};
TempDir* PageServerTest::fixture = nullptr;

TEST_F(PageServerTest, ServesTheIslandPagesFromTheFirstFreePort) {
    // Only the lower bound is certain, because another process may hold 8000.
    EXPECT_GE(port, 8000);
    const CurlRun index =
        curl({"-i", QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + "/index.html")});
    EXPECT_EQ(index.exit_code, 0);
    EXPECT_NE(index.out.find("HTTP/1.1 200"), std::string::npos) << index.out;
    EXPECT_NE(index.out.find("<title>isla</title>"), std::string::npos);
    EXPECT_EQ(curl_summary(port, "/chat-widget.html"), "200 text/html");
    EXPECT_EQ(curl_summary(port, "/sub/page.html"), "200 text/html");
    EXPECT_EQ(curl_summary(port, "/"), "200 text/html");  // the folder's index page
    EXPECT_EQ(curl_summary(port, "/nope.html"), "404 text/plain");
}

// The type follows the extension with the query left out, so "/app.js?v=3" is typed like
// "/app.js". Lower-case .js gives application/javascript, whereas .JS and .mjs give
// text/javascript. An unknown extension falls back to application/octet-stream.
TEST_F(PageServerTest, ContentTypesSuitModuleScripts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/app.js", "application/javascript"},
        {"/app.js?v=3", "application/javascript"},
        {"/mod.mjs", "text/javascript"},
        {"/UPPER.JS", "text/javascript"},
        {"/data.json", "application/json"},
        {"/style.css", "text/css"},
        {"/pic.svg", "image/svg+xml"},
        {"/prog.wasm", "application/wasm"},
        {"/blob.unknownext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(curl_summary(port, path), "200 " + type) << path;
}

TEST_F(PageServerTest, HeadAnswersHeadersOnly) {
    const CurlRun head = curl({"-I", QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + "/app.js")});
    EXPECT_NE(head.out.find("HTTP/1.1 200"), std::string::npos) << head.out;
    // The length is that of the body a GET would bring: "export const a = 1;" has 19 characters.
    EXPECT_NE(head.out.find("Content-Length: 19"), std::string::npos) << head.out;
    // Read from the raw socket as well, so that body bytes wrongly sent after the headers would
    // show up.
    const std::string raw = raw_get(port, "/app.js", "HEAD");
    EXPECT_EQ(header_of(raw, "Content-Type"), "application/javascript");
    EXPECT_EQ(body_of(raw), "");
}

// The 204 applies to a GET whose target is exactly "/favicon.ico". A query makes it an ordinary
// file request, which returns the real ICO content.
TEST_F(PageServerTest, FaviconRuleUsesTheRawGetTargetOnly) {
    const std::string get = raw_get(port, "/favicon.ico");
    EXPECT_EQ(status_of(get), 204);
    EXPECT_EQ(body_of(get), "");
    EXPECT_EQ(body_of(raw_get(port, "/favicon.ico?x")), "ICO");
    EXPECT_EQ(status_of(raw_get(port, "/favicon.ico", "HEAD")), 200);  // HEAD takes the standard handling
}

// The targets try plain, percent-encoded and backslashed dots, a doubled slash, links leading out
// and embedded NULs.
TEST_F(PageServerTest, NoTargetLeavesTheWebFolder) {
    const std::vector<std::string> attempts = {
        "/../outside/secret.txt",
        "/%2e%2e/outside/secret.txt",
        "/%2E%2E%2Foutside%2Fsecret.txt",
        "/sub/../../outside/secret.txt",
        "/sub/%2e%2e/%2e%2e/outside/secret.txt",
        "/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
        "/..\\outside\\secret.txt",
        "/..%5coutside%5csecret.txt",
        "/sub\\..\\..\\outside\\secret.txt",
        "//etc/passwd",
        "/link_out.txt",
        "/dir_out/secret.txt",
        "/link_private.txt",
        "/dir_private/secret.txt",
        "/rel_out.txt",
        "/rel_dir_out/secret.txt",
        "/sub/../rel_dir_out/secret.txt",
        "/%00/../outside/secret.txt",
        "/index.html%00.txt",
    };
    // The exact refusal may differ between targets, so the test demands only that it is not 200
    // and that the answer holds neither the marker nor "root:", as found in a Unix password file.
    for (const auto& target : attempts) {
        const std::string answer = raw_get(port, target);
        EXPECT_NE(status_of(answer), 200) << target;
        EXPECT_EQ(answer.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(answer.find("root:"), std::string::npos) << target;
    }
    // Inside the folder, ".." and links resolve normally.
    EXPECT_EQ(curl_summary(port, "/sub/../index.html"), "200 text/html");
    // %73 is the letter "s", so harmless escapes in folder names must still be decoded.
    EXPECT_EQ(curl_summary(port, "/%73ub/page.html"), "200 text/html");
    EXPECT_EQ(curl_summary(port, "/link_in.html"), "200 text/html");
    EXPECT_EQ(curl_summary(port, "/sub/rel_in.html"), "200 text/html");
    // Neither a file nor a folder: refused, and the server goes on.
    EXPECT_EQ(status_of(raw_get(port, "/fifo")), 404);
    // A handler stuck on the FIFO could hold up later requests; this one must still be answered.
    EXPECT_EQ(curl_summary(port, "/index.html"), "200 text/html");
}

TEST_F(PageServerTest, FolderWithoutTrailingSlashIsRedirected) {
    const std::string answer = raw_get(port, "/sub?x=1");
    EXPECT_EQ(status_of(answer), 301);
    // The slash goes in before the query, which is kept: "/sub?x=1" becomes "/sub/?x=1".
    EXPECT_EQ(header_of(answer, "Location"), "/sub/?x=1");
    // The reverse case: a file asked for with a trailing slash is not found, and not redirected.
    EXPECT_EQ(status_of(raw_get(port, "/index.html/")), 404);
}

// Location must be built from the resolved path, not copied from the target. For
// "//evil.example/%2e%2e" the decoded ".." cancels the first segment and leaves the root, so the
// answer is "/". Echoing the target with a slash added would send the browser to evil.example.
TEST_F(PageServerTest, AFolderIsNeverRedirectedToAnotherHost) {
    // Targets that resolve to a folder of the web root but whose path part
    // begins like a scheme-relative address ("//host"; browsers read "/\" so too).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"//evil.example/%2e%2e", "/"},
        {"//sub", "/sub/"},
        {"///sub?x=1", "/sub/?x=1"},
        {"/\\evil.example/../sub", "/sub/"},
        {"/%2F%2Fevil.example%2F..%2Fsub", "/sub/"},
        {"/%73ub", "/sub/"},
    };
    for (const auto& [target, location] : cases) {
        const std::string answer = raw_get(port, target);
        EXPECT_EQ(status_of(answer), 301) << target;
        EXPECT_EQ(header_of(answer, "Location"), location) << target;
    }
}

TEST_F(PageServerTest, ByteRangesAreAnsweredOrIgnoredNeverHalfDone) {
    struct Case {
        std::string range;
        int status;
        std::string content_range;  // "" when none is sent
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", 200, "", "abcde"},
        {"bytes=-3", 206, "bytes 2-4/5", "cde"},
        {"bytes=1-2", 206, "bytes 1-2/5", "bc"},
        {"bytes=3-", 206, "bytes 3-4/5", "de"},
        {"bytes=0-99", 206, "bytes 0-4/5", "abcde"},
        {"bytes=-10", 206, "bytes 0-4/5", "abcde"},
        {"bytes=100-200", 416, "bytes */5", ""},
        {"bytes=5-", 416, "bytes */5", ""},
        {"bytes=-0", 416, "bytes */5", ""},
        {"bytes=0-0,2-2", 200, "", "abcde"},  // several ranges: the whole file
        {"bytes=2-1", 200, "", "abcde"},      // not a range at all
        {"items=0-1", 200, "", "abcde"},
    };
    for (const Case& c : cases) {
        std::string request = "GET /five.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        // The empty row sends no Range header at all, giving the plain answer for comparison.
        if (!c.range.empty()) request += "Range: " + c.range + "\r\n";
        const std::string answer = raw_http(port, request + "\r\n");
        EXPECT_EQ(status_of(answer), c.status) << c.range;
        EXPECT_EQ(header_of(answer, "Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(body_of(answer), c.body) << c.range;
        // The length must describe the bytes actually sent: 3 for a three-byte part, 0 for a 416.
        EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(c.body.size())) << c.range;
    }
    // A range that cannot be checked against the file's version is not used.
    const std::string conditional = raw_http(port,
                                             "GET /five.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                             "Range: bytes=-3\r\nIf-Range: \"v1\"\r\n\r\n");
    // Same range as the 206 row above; only the If-Range header turns the answer into the full
    // file.
    EXPECT_EQ(status_of(conditional), 200);
    EXPECT_EQ(body_of(conditional), "abcde");
}

TEST_F(PageServerTest, ClientThatLeavesMidFileDoesNotStopTheServer) {
    LogCapture logs;
    const int fd = connect_to(port, 4096);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Waiting for the first bytes makes sure the answer is under way before the connection is
    // dropped.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    // Linger switched on with a time of zero makes close() discard unsent data and reset the
    // connection rather than end it in order. It must be set before close().
    linger abort_close{1, 0};  // reset, as a browser tab closing does
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    close(fd);

    // Checked before the next requests, so the failed write has already been handled when they
    // arrive.
    EXPECT_TRUE(wait_until_logged(logs));
    EXPECT_EQ(curl_summary(port, "/index.html"), "200 text/html");
    const std::string big = raw_get(port, "/big.bin");
    // The same file now arrives whole, all 25,165,824 bytes, so the aborted transfer left nothing
    // behind that shortens a later one.
    EXPECT_EQ(body_of(big).size(), 24u * 1024 * 1024);
}

// Browsers may open connections ahead of need and send nothing on them. A server handling one
// connection at a time would wait on such a socket before reaching the real request.
TEST_F(PageServerTest, AnIdleLocalSocketDoesNotStallPageLoads) {
    const int idle = connect_to(port);
    ASSERT_GE(idle, 0);
    // Gives the server time to accept the silent connection first; otherwise the page request
    // might overtake it and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EXPECT_EQ(curl_summary(port, "/index.html"), "200 text/html");
    // The bound also covers starting the curl process. The idle socket is closed only after the
    // measurement, so it stays open throughout.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
    close(idle);
}

TEST_F(PageServerTest, EachAnswerIsWrittenToTheRequestLog) {
    StreamCapture err(2);
    raw_get(port, "/mod.mjs");
    // The log line may be written after the client already has its answer, so the capture is kept
    // open a little longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    err.restore();
    // The time stamp between the brackets changes from run to run, so the text before it and the
    // text after it are matched separately.
    EXPECT_NE(err.text().find("127.0.0.1 - - ["), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("] \"GET /mod.mjs HTTP/1.1\" 200 -\n"), std::string::npos) << err.text();
}

TEST(PageServerPorts, BusyPortsAreSkipped) {
    TempDir web;
    // The descriptors keep the ports occupied and must stay open until the search is over.
    const int a = hold_port(8000);
    const int b = hold_port(8001);
    // If a port could not be held, the expected 8002 would no longer follow.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    auto [server, port] = start_http_server(web.path());
    EXPECT_EQ(port, 8002);
    EXPECT_EQ(server->port(), 8002);
    close(a);
    close(b);
}

// 9000 is the last port the search tries. All six from 8995 to 9000 are held, so a search starting
// at 8995 has nowhere left to go.
TEST(PageServerPorts, NoFreePortUpTo9000IsAnError) {
    TempDir web;
    std::vector<int> held;
    for (int p = 8995; p <= 9000; ++p) held.push_back(hold_port(p));
    for (int fd : held) ASSERT_GE(fd, 0);
    try {
        start_http_server(web.path(), 8995);
        // Reached only if no exception was thrown; without it, a start that succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No available ports found");
    }
    // 9000 taken: a start there fails at once, 9001 lies beyond the range.
    EXPECT_THROW(start_http_server(web.path(), 9000), std::runtime_error);
    for (int fd : held) close(fd);
    // A start above 9000 that binds gets that port.
    auto [server, port] = start_http_server(web.path(), 9123);
    // The limit of 9000 ends the search but does not forbid a higher first port.
    EXPECT_EQ(port, 9123);
}

TEST(PageServerLifecycle, ShutdownOfAnIdleServerIsPromptAndFreesThePort) {
    TempDir web;
    auto [server, port] = start_http_server(web.path());
    const auto start = Clock::now();
    server->shutdown();
    server->server_close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600));
    // Status 0 stands for no HTTP answer, as nothing listens on the port any more.
    EXPECT_EQ(status_of(raw_get(port, "/index.html")), 0);
    // The search begins at the old port and would move on if it were still taken, so getting the
    // same number back shows that it was released.
    auto [again, again_port] = start_http_server(web.path(), port);
    EXPECT_EQ(again_port, port);
}

// A missing folder does not prevent the start; it shows only in the answers.
TEST(PageServerLifecycle, MissingRootFolderAnswers404) {
    TempDir tmp;
    auto [server, port] = start_http_server(tmp.file("does-not-exist"));
    EXPECT_EQ(status_of(raw_get(port, "/index.html")), 404);
    EXPECT_EQ(status_of(raw_get(port, "/favicon.ico?x")), 404);
    EXPECT_EQ(status_of(raw_get(port, "/favicon.ico", "HEAD")), 404);
    // The plain favicon GET is answered without looking at the folder, so it is the one request
    // here that does not give 404.
    EXPECT_EQ(status_of(raw_get(port, "/favicon.ico")), 204);
}

// Calls the handler directly with hand-made request and response objects, so no server or port is
// involved. The log line carries the raw target, query included, in the same form
// wait_until_logged looks for.
TEST(PageRequestHandler, AFailureIsLoggedWithItsTargetAndAnswered500) {
    LogCapture logs;
    SimpleHTTPRequestHandlerWithMIME handler("/nowhere");
    LoopbackRequest request;
    request.target = "/x.js?y";
    LoopbackResponse response;
    handler.handle_error(request, response, "disk on fire");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "disk on fire");
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_TRUE(logs.contains(LogLevel::Error, "HTTP handler error path=/x.js?y: disk on fire")) << logs.dump();
}

// The query and fragment are cut off, escapes are decoded, and only then are the dots resolved.
// "/a%2F..%2F..%2Fx" becomes "/a/../../x"; the surplus ".." stops at the root, leaving /root/x. A
// segment containing backslashes is dropped whole, so "/a\..\x/y" gives /root/y. Broken escapes
// such as %zz stay as written.
TEST(PageRequestHandler, TranslatedPathsStayUnderTheRoot) {
    bool slash = false;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b.html?q=1#f", "/root/a/b.html"},
        {"/../../x", "/root/x"},
        {"/a/./b/../c", "/root/a/c"},
        {"/a%2F..%2F..%2Fx", "/root/x"},
        {"/a\\..\\x/y", "/root/y"},
        {"/", "/root"},
        {"/%zz%2", "/root/%zz%2"},
    };
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(SimpleHTTPRequestHandlerWithMIME::translate_path("/root", target, &slash), expected) << target;
    // The flag reports a trailing slash on the path itself: "/dir/?q" ends in "q", yet counts
    // because the query is removed first.
    SimpleHTTPRequestHandlerWithMIME::translate_path("/root", "/dir/?q", &slash);
    EXPECT_TRUE(slash);
}

}  // namespace

}  // namespace stelvane
