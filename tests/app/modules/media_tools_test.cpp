// Finding ffmpeg and yt-dlp in the program's own folders: the folder order,
// the Windows ".exe" + "MZ" rule, the execute permission elsewhere, and that
// the system search path is never used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/modules/media_tools.h"
#include "base/log_capture.h"
#include "support/temp_dir.h"

using namespace stelvane;
namespace fs = std::filesystem;

namespace {

// Each test gets its own program folder under a temporary directory. platform() describes it as a
// packaged program whose executable and resource folders are both that folder, and put() places
// files in it.
class MediaToolsTest : public ::testing::Test {
public:
    TempDir tmp;
    MediaToolsPlatform platform(const std::string& os = "Linux") const {
        MediaToolsPlatform p;
        p.os_name = os;
        p.program_dir = tmp.path() + "/prog";
        p.executable_dir = p.program_dir;
        p.frozen = true;
        p.resource_dir = p.program_dir;
        return p;
    }
    std::string put(const std::string& rel, const std::string& content, bool exec) const {
        const fs::path path = fs::path(tmp.path()) / "prog" / rel;
        fs::create_directories(path.parent_path());
        tmp.write("prog/" + rel, content);
        // Sets the mode explicitly after the write, so the execute bits follow the argument and
        // not the umask.
        chmod(path.c_str(), exec ? 0755 : 0644);
        // Uses forward slashes, the form in which the tests compare it with the resolver's answer.
        return path.generic_string();
    }
};

TEST_F(MediaToolsTest, SearchFoldersInOrderExistingAndDistinct) {
    // Creating "_internal/bin" creates "_internal" too, which is why both appear in the expected
    // list.
    for (const char* d : {"app/bin", "app/modules", "_internal/bin"}) fs::create_directories(tmp.path() + "/prog/" + d);
    const std::string prog = tmp.path() + "/prog";
    // The resource folder and the executable folder are the same: listed once;
    // "bin" does not exist: left out.
    EXPECT_EQ(_media_search_dirs(platform()),
              (std::vector<std::string>{prog + "/app/bin", prog, prog + "/_internal", prog + "/_internal/bin",
                                        prog + "/app/modules"}));
    auto unpacked = platform();
    unpacked.frozen = false;
    unpacked.resource_dir.reset();
    // Without the packaged flag the program folder itself and "_internal" drop out, although both
    // still exist on disk.
    EXPECT_EQ(_media_search_dirs(unpacked), (std::vector<std::string>{prog + "/app/bin", prog + "/app/modules"}));
}

TEST_F(MediaToolsTest, FirstFolderWinsAndBlankNamesSearchNothing) {
    // Placed in the program folder as a rival: app/bin comes earlier in the search order, so its
    // copy must win.
    put("ffmpeg", "#!/bin/sh\n", true);
    const std::string in_bin = put("app/bin/ffmpeg", "#!/bin/sh\n", true);
    LogCapture logs;
    // The name is trimmed before the search, so blanks and the line break around it do not matter.
    EXPECT_EQ(resolve_media_binary("  ffmpeg\n", platform()), in_bin);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[media_tools] binario ffmpeg -> " + in_bin));
    // A second capture, so the record of the successful search above does not count against the
    // blank names.
    LogCapture quiet;
    EXPECT_EQ(resolve_media_binary("", platform()), std::nullopt);
    EXPECT_EQ(resolve_media_binary(" \t ", platform()), std::nullopt);
    EXPECT_TRUE(quiet.records().empty());
}

TEST_F(MediaToolsTest, NotExecutableIsSkippedOnLinuxAndTheExeNameIsTriedNext) {
    put("app/bin/yt-dlp", "#!/bin/sh\n", false);
    EXPECT_EQ(resolve_media_binary("yt-dlp", platform()), std::nullopt);
    // The ".exe" form is also tried on Linux, after the plain name was passed over for its 0644
    // mode.
    const std::string exe = put("app/bin/yt-dlp.exe", "#!/bin/sh\n", true);
    EXPECT_EQ(resolve_media_binary("yt-dlp", platform()), exe);
}

TEST_F(MediaToolsTest, ToolOnlyOnTheSystemPathIsNotFound) {
    // /bin/sh is on PATH everywhere; the search never looks there.
    EXPECT_EQ(resolve_media_binary("sh", platform()), std::nullopt);
}

TEST_F(MediaToolsTest, WindowsAcceptsOnlyExeFilesThatBeginWithMZ) {
    // Has both the signature and the execute bit, so only the missing ".exe" can rule it out.
    put("app/bin/ffmpeg", "MZ plain name", true);
    EXPECT_EQ(resolve_media_binary("ffmpeg", platform("Windows")), std::nullopt);

    const std::string bad = put("app/bin/ffmpeg.exe", "#!/bin/sh\n", false);
    // The string conversion stops at the NUL, so the file holds three bytes; the rule needs only
    // the first two. Its mode is 0644, which shows that execute bits do not count for Windows.
    const std::string good = put("ffmpeg.exe", "MZ\x90\x00", false);
    LogCapture logs;
    // A rejected file does not end the search: the one in app/bin is logged and skipped, and the
    // program folder is tried next.
    EXPECT_EQ(resolve_media_binary("ffmpeg", platform("Windows")), good);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[media_tools] ignorando (no es PE válido): " + bad));

    // A name already ending in ".EXE": "X.EXE.exe" first, then the name itself.
    const std::string upper = put("app/bin/tool.EXE", "MZ", false);
    EXPECT_EQ(resolve_media_binary("tool.EXE", platform("Windows")), upper);
}

TEST_F(MediaToolsTest, SignatureNeedsTwoBytes) {
    // A short, an empty and a missing file all give false rather than an exception, so callers
    // need no check of their own first.
    EXPECT_FALSE(_is_windows_pe_executable(put("a", "M", false)));
    EXPECT_FALSE(_is_windows_pe_executable(put("b", "", false)));
    EXPECT_FALSE(_is_windows_pe_executable(tmp.path() + "/missing"));
    EXPECT_TRUE(_is_windows_pe_executable(put("c", "MZ", false)));
}

TEST_F(MediaToolsTest, ToolDownloadIsOnlyForMacOS) {
    const std::string folder = tmp.path() + "/fresh/bin";
    // Written out instead of EXPECT_THROW because the message is compared as well.
    try {
        ensure_macos_tools(folder, platform("Windows"));
        FAIL() << "no error";
    } catch (const MediaToolsError& e) {
        EXPECT_STREQ(e.what(), "Descarga automática de herramientas soportada solo en macOS.");
    }
    // The system is checked before anything is created, so a refused call leaves no folder behind.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_THROW(ensure_macos_tools(folder, platform("Linux")), MediaToolsError);
    EXPECT_EQ(media_tool_folder(platform()), tmp.path() + "/prog/app/bin");
}

}  // namespace
