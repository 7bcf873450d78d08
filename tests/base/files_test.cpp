/*
 * Checks that replacing a file either succeeds as a whole or leaves the old content, the folder
 * and the error text in a known state. The failures are real ones: a small tmpfs that is filled or
 * made read-only, and a child process that gives up root. The tests that depend on such a mount or
 * on root skip themselves where it is not available. The last two tests cover what lies beside a
 * file, namely leftover temporaries and copies of damaged content.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/files.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace stelvane {

TEST(Files, AtomicWriteReplacesAndCanRestrictToOwner) {
    TempDir dir;
    const std::string path = dir.file("sub/settings.json");
    // The folder has to exist first, because the write does not create one, as the next test
    // shows.
    ASSERT_TRUE(make_dirs(parent_dir(path)));
    ASSERT_TRUE(write_file_atomic(path, "one"));
    // The last argument asks for an owner-only file. The mode is then 0600 even though the first
    // write had created the file without that request.
    ASSERT_TRUE(write_file_atomic(path, "two", nullptr, true));
    EXPECT_EQ(read_file(path), "two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, WriteIntoMissingFolderFailsWithoutTouchingAnything) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(write_file_atomic(dir.file("missing/x.json"), "data", &error));
    EXPECT_FALSE(error.empty());
    // A missing file reads as nullopt, which differs from an empty one, so this also rules out
    // that an empty file was created.
    EXPECT_EQ(read_file(dir.file("missing/x.json")), std::nullopt);
}

namespace {

// Bare file names as a set, so a folder can be compared in one step whatever order the system
// lists it in; a leftover temporary shows up as an extra name.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(Files, AFullDiskFailsTheWriteAndKeepsTheOldFileByteForByte) {
    TempDir dir;
    SmallTmpfs disk(dir.file("disk"), 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string path = disk.folder() + "/settings.json";
    const std::string old = "{\"language\": \"en\", \"widget\": {\"appearance\": \"glass\"}}";
    // The old file is written while there is still room; only then is the disk filled, so each
    // attempt below has something to lose.
    ASSERT_TRUE(write_file_atomic(path, old));
    ASSERT_TRUE(disk.fill());
    // Larger than a page and smaller: the short write and the refused one.
    for (const std::string& data : {std::string(10000, 'x'), std::string("{}")}) {
        // Both modes are tried with both sizes, so four failed writes in a row have to leave the
        // same old content and no extra name.
        for (bool owner_only : {false, true}) {
            std::string error;
            EXPECT_FALSE(write_file_atomic(path, data, &error, owner_only));
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
            EXPECT_EQ(read_file(path), old);
            EXPECT_EQ(names_in(disk.folder()), (std::set<std::string>{".filler", "settings.json"}))
                << "no temporary is left behind";
        }
    }
    // With the space given back, the same path can be written again, so the failed attempts left
    // nothing that blocks a later one.
    disk.release();
    EXPECT_TRUE(write_file_atomic(path, "{}"));
    EXPECT_EQ(read_file(path), "{}");
}

TEST(Files, AReadOnlyFileOrDiskIsNotReplaced) {
    TempDir dir;
    SmallTmpfs disk(dir.file("disk"), 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string path = disk.folder() + "/screen_config.json";
    ASSERT_TRUE(write_file_atomic(path, "old"));
    ASSERT_TRUE(disk.make_read_only());
    std::string error;
    EXPECT_FALSE(write_file_atomic(path, "new", &error));
    // The system's own reason has to reach the caller, not just a general failure.
    EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
    EXPECT_EQ(read_file(path), "old");
}

// Owning the folder is enough on Unix to rename a new file over someone else's, so an atomic write
// could replace a file that the account may not write to. The test checks that the write refuses
// this by itself.
TEST(Files, AFileOfAnotherAccountIsNotReplacedEvenWhereTheFolderAllowsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    TempDir dir;
    const std::string folder = dir.file("Stelvane");
    ASSERT_TRUE(make_dirs(folder));
    const std::string path = folder + "/user_data.enc";
    ASSERT_TRUE(write_file_atomic(path, "root's session", nullptr, true));
    // The folder is the other account's; the file in it is root's, owner-only.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    // Both folders go to the other account, so that neither entering them nor creating a file
    // there can be the reason for the refusal.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Root is given up in a child, because a process that has set all three ids cannot take them
    // back, and the test still needs root to read the file afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The order matters: groups and group id are changed while the process is still root,
        // since after setresuid it would no longer be allowed to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        std::string error;
        // The exit code is 0 when the write was refused, 1 when it went through and 2 when the
        // account could not be changed. _exit skips destructors, so the child does not remove the
        // temporary folder that the parent is still using.
        const bool written = write_file_atomic(path, "someone else's", &error, true);
        (void)!::write(pipe_fds[1], error.data(), error.size());
        ::_exit(written ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    std::string error;
    char buffer[512];
    // Reads until the child's end is closed, which works only because the parent has closed its
    // own writing end. The text is read before the wait, so the child cannot block on a full pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write as the other account went through";
    EXPECT_NE(error.find("is not writable"), std::string::npos) << error;
    EXPECT_EQ(read_file(path), "root's session");
    EXPECT_EQ(names_in(folder), std::set<std::string>{"user_data.enc"});
}

TEST(Files, AFileKeepsItsModeAndALinkStaysALink) {
    TempDir dir;
    const std::string real = dir.file("real.json");
    const std::string link = dir.file("link.json");
    ASSERT_TRUE(write_file_atomic(real, "one"));
    // 0640 differs from the owner-only 0600, so the check at the end shows that the mode was
    // carried over from the file being replaced.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, link);
    // Renaming onto the link's own path would turn it into a plain file and leave real.json with
    // "one". The write has to go to the link's target instead.
    ASSERT_TRUE(write_file_atomic(link, "two"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(real), "two");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Files, StaleTemporariesBesideAFileAreRemovedAndNothingElse) {
    TempDir dir;
    const std::string path = dir.file("user_data.enc");
    ASSERT_TRUE(write_file_atomic(path, "session"));
    // A temporary is the file's own name, a dot and exactly six letters or digits. These names
    // each miss that: "abc" is too short, "abcdefg" and "Q1w2E3x" are one too long, "ab-def" has a
    // hyphen, and the other.json name belongs to a different file.
    const std::set<std::string> kept{"user_data.enc",         "user_data.enc.corrupt", "user_data.enc.abc",
                                     "user_data.enc.abcdefg", "user_data.enc.ab-def",  "other.json.Ab3dE9",
                                     "user_data.enc.Q1w2E3x"};
    const std::set<std::string> stale{"user_data.enc.Ab3dE9", "user_data.enc.zzzzzz", "user_data.enc.000000"};
    for (const auto& name : kept)
        if (name != "user_data.enc") dir.write(name, "x");
    for (const auto& name : stale) dir.write(name, "a whole session");
    // "Folder" has six letters and so fits the pattern, but it is a directory and has to stay.
    std::filesystem::create_directory(dir.file("user_data.enc.Folder"));

    EXPECT_EQ(remove_stale_temporaries(path), 3);
    std::set<std::string> expected = kept;
    expected.insert("user_data.enc.Folder");
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(path), "session");
}

TEST(Files, DamagedFilesAreMovedOrCopiedAsideWithoutReplacingEarlierCopies) {
    TempDir dir;
    const std::string path = dir.file("chat_widget_config.json");
    dir.write("chat_widget_config.json", "{\"chatWidget\": {\"nickn");
    // The result is the name that was used. The first free one is taken: ".corrupt", then
    // ".corrupt.1", and so on, so an earlier damaged file is not lost.
    EXPECT_EQ(move_aside_corrupt(path), path + ".corrupt");
    EXPECT_FALSE(file_exists(path));
    dir.write("chat_widget_config.json", "junk 2");
    EXPECT_EQ(move_aside_corrupt(path), path + ".corrupt.1");
    EXPECT_EQ(read_file(path + ".corrupt"), "{\"chatWidget\": {\"nickn");
    EXPECT_EQ(read_file(path + ".corrupt.1"), "junk 2");

    // A copy while the file stays; the same content again reuses its copy.
    dir.write("chat_widget_config.json", "{\"widget\": 1}");
    // The content passed in is compared with the copies already there. The second call finds its
    // text in ".corrupt.2", and "junk 2" is found in ".corrupt.1", although the file itself holds
    // something else by then.
    EXPECT_EQ(copy_aside_corrupt(path, "{\"widget\": 1}"), path + ".corrupt.2");
    EXPECT_EQ(copy_aside_corrupt(path, "{\"widget\": 1}"), path + ".corrupt.2");
    EXPECT_EQ(copy_aside_corrupt(path, "junk 2"), path + ".corrupt.1");
    EXPECT_EQ(read_file(path), "{\"widget\": 1}");

    std::string error;
    EXPECT_FALSE(move_aside_corrupt(dir.file("missing.json"), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace stelvane
