// ctest: TIMEOUT 180
// The macOS fetch of the media tools, with the system named "Darwin" and a
// local HTTPS stand-in for the download sites: each tool comes from its
// pinned address, is checked against its pinned SHA-256 digest, and only a
// checked file gets its name and its execute bits; a wrong or missing digest
// is a MediaToolsError and leaves nothing runnable behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/modules/capture_test_support.h"
#include "app/modules/media_tools.h"
#include "base/json.h"
#include "net/http_client.h"
#include "platform/child_process.h"
#include "support/env_guard.h"
#include "support/node_peer.h"
#include "support/test_certificates.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

const char* kYtDlp = "#!/bin/sh\necho 'https://m.test/live'\n";
const char* kFfmpegArm = "#!/bin/sh\necho arm64 ffmpeg\n";
const char* kFfmpegAmd = "#!/bin/sh\necho amd64 ffmpeg\n";

// Lays out the download sites under root and gives each file's SHA-256.
const char* kMakeSites = R"PY(
import hashlib, json, os, sys, zipfile
root = sys.argv[1]
def put(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
def archive(rel, members):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
put('releases/2025.01.01/yt-dlp_macos', sys.argv[2].encode())
archive('download/macos/arm64/7.0/ffmpeg.zip', [('README.txt', 'docs ' * 50), ('ffmpeg', sys.argv[3])])
archive('download/macos/amd64/7.0/ffmpeg.zip', [('ffmpeg', sys.argv[4])])
archive('download/macos/arm64/6.0/ffmpeg.zip', [('bin/ffmpeg', sys.argv[3])])
digests = {}
for base, _, files in os.walk(root):
    for name in files:
        path = os.path.join(base, name)
        digests[os.path.relpath(path, root)] = hashlib.sha256(open(path, 'rb').read()).hexdigest()
print(json.dumps(digests))
)PY";

// Making the sites, the certificates and the server is slow, so the suite shares one static set.
// The tool folder and the environment guard are ordinary members and start fresh for each test.
class MacToolFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sites_ = new TempDir();
        // With "-c" Python puts the option itself in argv[0], so the script finds the root in
        // argv[1], yt-dlp in argv[2], and the arm64 and amd64 ffmpeg in argv[3] and argv[4]. It
        // prints one JSON object that maps each path under the root to its digest.
        const auto made = run_child_to_completion(
            {"/usr/bin/python3", "-c", kMakeSites, sites_->path(), kYtDlp, kFfmpegArm, kFfmpegAmd},
            std::chrono::seconds(60));
        // A failed script gives an empty object instead of a parse error here, and SetUp() then
        // reports the missing entry with a clear message.
        digests_ = new Json(made.exit_code == 0 ? Json::parse(made.out) : Json::object());
        certs_ = new TestCertificateAuthority();
        // The server needs the folder and both certificate files at its start, so it is created
        // last.
        peer_ = new NodePeer("capture/tool_download_server.js",
                             {"--root", sites_->path(), "--cert", certs_->cert_file(), "--key", certs_->key_file()});
        peer_->wait_listening();
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server goes first, because it serves from the folder and
        // uses the certificate files that the later deletes give up.
        delete peer_;
        delete certs_;
        delete digests_;
        delete sites_;
    }
    void SetUp() override {
        // These checks sit in SetUp() because a fatal failure here keeps the test body from
        // running against a server or a site that is not there.
        ASSERT_TRUE(certs_->ok()) << certs_->error();
        ASSERT_GT(peer_->port(), 0) << "the download stand-in did not start";
        ASSERT_TRUE(digests_->contains("releases/2025.01.01/yt-dlp_macos")) << "the download sites were not made";
        certs_->trust(env_);
    }

    // The path is relative to the site root, without a leading slash, exactly as the script
    // printed it.
    static std::string digest(const std::string& rel) { return (*digests_)[rel].get<std::string>(); }
    static std::string site() { return "https://127.0.0.1:" + std::to_string(peer_->port()); }

    // Builds a fresh platform on every call, so a test can change its copy without touching
    // another. The port and the archive digests are known only at run time, which is why the
    // pinned values are filled in here.
    MediaToolsPlatform darwin(const std::string& machine = "arm64") const {
        MediaToolsPlatform p;
        p.os_name = "Darwin";
        p.machine = machine;
        p.program_dir = tmp_.path() + "/prog";
        p.executable_dir = p.program_dir;
        p.frozen = true;
        p.resource_dir = p.program_dir;
        MacToolDownloads& d = p.downloads;
        // Through a redirect, as the release site answers.
        d.yt_dlp_version = "2025.01.01";
        // The server redirects from /moved/... to the same path without that prefix. The version
        // replaces {version}, giving /moved/releases/2025.01.01/yt-dlp_macos.
        d.yt_dlp_url = site() + "/moved/releases/{version}/yt-dlp_macos";
        d.yt_dlp_sha256 = digest("releases/2025.01.01/yt-dlp_macos");
        d.ffmpeg_server = site();
        d.ffmpeg_version = "7.0";
        // Appended to the server address with both places filled in: arm64 and 7.0 give
        // /download/macos/arm64/7.0/ffmpeg.zip.
        d.ffmpeg_archive_path = "/download/macos/{arch}/{version}/ffmpeg.zip";
        d.ffmpeg_sha256_arm64 = digest("download/macos/arm64/7.0/ffmpeg.zip");
        d.ffmpeg_sha256_amd64 = digest("download/macos/amd64/7.0/ffmpeg.zip");
        return p;
    }
    std::string bin() const { return tmp_.path() + "/prog/app/bin"; }
    std::set<std::string> bin_files() const {
        std::set<std::string> out;
        // The error code overloads make a folder that does not exist count as empty instead of
        // throwing. Tests rely on that when a fetch fails before anything is stored.
        std::error_code ec;
        for (fs::directory_iterator it(bin(), ec), end; !ec && it != end; it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bool executable_by_all(const std::string& path) {
        const auto p = fs::status(path).permissions();
        const auto x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // All three bits must be set: mode 0755 passes, while 0744 does not.
        return (p & x) == x;
    }
    // The requests the stand-in saw from line `from` on, up to a marker
    // request made now: the peer prints each line on its own time, and the
    // marker's line comes after every earlier one.
    std::vector<std::string> requests_since(std::size_t from) const {
        // The counter is static because the server's lines cover the whole suite. A repeated
        // marker could match the request of an earlier test.
        const std::string marker = "/marker-" + std::to_string(++markers_);
        http_get(site() + marker);
        peer_->wait_for([&](const Json& l) { return l.value("path", "") == marker; }, 10000, from);
        std::vector<std::string> out;
        const auto lines = peer_->lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            // The server also prints lines that are not requests, and those have no place in the
            // result.
            if (lines[i].value("type", "") != "request") continue;
            const std::string path = lines[i]["path"].get<std::string>();
            // Ends the list at the marker, so the test's own request is never reported as one made
            // by the fetch.
            if (path == marker) break;
            out.push_back(path + " " + lines[i]["userAgent"].get<std::string>());
        }
        return out;
    }
    static inline int markers_ = 0;

    EnvGuard env_;
    TempDir tmp_;
    static TempDir* sites_;
    static Json* digests_;
    static TestCertificateAuthority* certs_;
    static NodePeer* peer_;
};

TempDir* MacToolFetchTest::sites_ = nullptr;
Json* MacToolFetchTest::digests_ = nullptr;
TestCertificateAuthority* MacToolFetchTest::certs_ = nullptr;
NodePeer* MacToolFetchTest::peer_ = nullptr;

TEST_F(MacToolFetchTest, BothToolsArriveCheckedAndRunnableAndAreFetchedOnce) {
    // The server is shared and keeps the lines of earlier tests, so only those from this count on
    // belong to the fetch below.
    const std::size_t before = peer_->line_count();
    ensure_macos_tools(bin(), darwin());
    // The order is part of the check: yt-dlp comes first, with one request for the redirect and
    // one for its target, then the archive. The same user agent must be sent after the redirect
    // too.
    EXPECT_EQ(requests_since(before),
              (std::vector<std::string>{"/moved/releases/2025.01.01/yt-dlp_macos Stelvane-Desktop/1.0",
                                        "/releases/2025.01.01/yt-dlp_macos Stelvane-Desktop/1.0",
                                        "/download/macos/arm64/7.0/ffmpeg.zip Stelvane-Desktop/1.0"}));
    // Nothing but the two tools: no partial file, no archive.
    EXPECT_EQ(bin_files(), (std::set<std::string>{"ffmpeg", "yt-dlp"}));
    EXPECT_EQ(read(bin() + "/yt-dlp"), kYtDlp);
    // The arm64 archive also holds README.txt as its first member, so this shows that the member
    // is picked by name and not by position.
    EXPECT_EQ(read(bin() + "/ffmpeg"), kFfmpegArm);
    EXPECT_TRUE(executable_by_all(bin() + "/yt-dlp"));
    EXPECT_TRUE(executable_by_all(bin() + "/ffmpeg"));
    EXPECT_EQ(resolve_media_binary("ffmpeg", darwin()), bin() + "/ffmpeg");

    const std::size_t again = peer_->line_count();
    ensure_macos_tools(bin(), darwin());
    // Tools already in the folder are not requested again. The marker request proves that the
    // server had its chance to print any such line.
    EXPECT_TRUE(requests_since(again).empty());
}

TEST_F(MacToolFetchTest, TheArchiveFollowsTheMachine) {
    // Only the exact name "arm64" selects the arm64 archive; the other names listed here give
    // amd64.
    const std::pair<const char*, const char*> cases[] = {
        {"arm64", "/download/macos/arm64/7.0/ffmpeg.zip"},
        {"x86_64", "/download/macos/amd64/7.0/ffmpeg.zip"},
        {"aarch64", "/download/macos/amd64/7.0/ffmpeg.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(_ffmpeg_url_macos(darwin(c.first)), site() + c.second) << c.first;
    // An Intel Mac gets the amd64 build, checked against its own digest.
    ensure_macos_tools(bin(), darwin("x86_64"));
    // The platform carries both digests, and the two archives differ. Checking this one against
    // the arm64 digest would have made the fetch throw.
    EXPECT_EQ(read(bin() + "/ffmpeg"), kFfmpegAmd);
}

TEST_F(MacToolFetchTest, AWrongOrMissingDigestIsAMediaToolsErrorAndNothingRunnableStays) {
    struct Case {
        const char* name;
        // Applied to the platform made for that case only, so one case's change does not reach the
        // next.
        std::function<void(MacToolDownloads&)> change;
        std::set<std::string> left;  // what the tool folder holds afterwards
    } cases[] = {
        {"yt-dlp wrong", [](MacToolDownloads& d) { d.yt_dlp_sha256 = std::string(64, 'a'); }, {}},
        {"yt-dlp none", [](MacToolDownloads& d) { d.yt_dlp_sha256 = ""; }, {}},
        {"ffmpeg wrong", [](MacToolDownloads& d) { d.ffmpeg_sha256_arm64 = d.ffmpeg_sha256_amd64; }, {"yt-dlp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A yt-dlp left by an earlier case would count as already present and hide what this case
        // does.
        fs::remove_all(bin());
        auto p = darwin();
        c.change(p.downloads);
        EXPECT_THROW(ensure_macos_tools(bin(), p), MediaToolsError);
        // yt-dlp is fetched first, so a failure there leaves the folder empty. When ffmpeg fails,
        // yt-dlp has already passed its own check and stays. The ffmpeg case uses the other
        // build's real digest, so a genuine digest of the wrong file must fail as well.
        EXPECT_EQ(bin_files(), c.left);
        EXPECT_EQ(resolve_media_binary("ffmpeg", p), std::nullopt);
    }
}

TEST_F(MacToolFetchTest, FailuresThatAreNotTheDigestPassOnAsThemselves) {
    auto missing = darwin();
    missing.downloads.yt_dlp_version = "1999.01.01";  // the site answers 404
    // Handlers are tried in order, so MediaToolsError stands first. A digest failure is then
    // reported as such even if it would also match the broader handler below.
    try {
        ensure_macos_tools(bin(), missing);
        FAIL() << "no error";
    } catch (const MediaToolsError& e) {
        FAIL() << "a failed request is not a digest failure: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP 404"), std::string::npos) << e.what();
    }
    // The failed download leaves no partial file, and the ffmpeg step is not reached.
    EXPECT_TRUE(bin_files().empty());

    // The member must lie at the archive's root.
    auto nested = darwin();
    nested.downloads.ffmpeg_version = "6.0";
    // The digest is the right one for this archive, so the check passes and the failure comes from
    // its only member being bin/ffmpeg instead of ffmpeg.
    nested.downloads.ffmpeg_sha256_arm64 = digest("download/macos/arm64/6.0/ffmpeg.zip");
    EXPECT_THROW(ensure_macos_tools(bin(), nested), std::runtime_error);
    EXPECT_EQ(bin_files(), std::set<std::string>{"yt-dlp"});
}

TEST_F(MacToolFetchTest, ACaptureOnMacOSReportsAFetchThatFailsItsCheckAsMissingTools) {
    // Declared before the capture, because the callbacks it hands out keep a pointer to it and run
    // on the capture's thread.
    CaptureRecorder rec;
    auto p = darwin();
    p.downloads.yt_dlp_sha256 = std::string(64, '0');
    StreamCaptureEnvironment env;
    env.time_scale = 0.001;
    // Captures the platform by value, so the changed digest is what the capture sees whenever it
    // asks.
    env.platform = [p] { return p; };
    env.temp_root = tmp_.path();
    StreamAudioCapture capture(rec.chunk(), rec.state(), rec.error(), 15, 4, {10}, env);
    capture.start("https://www.twitch.tv/demo");
    ASSERT_TRUE(rec.wait_count(2, 30000));
    // A copy of the events so far. The entries are checked by position, so the error has to be
    // reported before the final state.
    const auto e = rec.events();
    EXPECT_EQ(e[0].kind + " " + e[0].a + " " + e[0].text,
              "error dependencies La descarga de yt-dlp no coincide con su resumen SHA-256 fijado.");
    EXPECT_EQ(e[1].a, "DISCONNECTED");
    // Waiting for the thread to end makes the count below final: no retry or further state can
    // follow the two events.
    ASSERT_TRUE(wait_until_true([&] { return capture.thread_finished(); }));
    EXPECT_EQ(rec.events().size(), 2u);
    EXPECT_TRUE(bin_files().empty());
}

}  // namespace
