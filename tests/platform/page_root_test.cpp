/*
 * Checks that a served folder hands out descriptors for what lies inside it and a negative number
 * for names that lead out, loop or do not exist. PageRootTest builds one tree of files and links
 * in a temporary directory, and the tests open names in it through PageRoot and compare the bytes
 * they read back. The main table runs once for each resolve mode, so both ways of walking must
 * give the same answers. The last test works in a forked child that gives up openat2 for good and
 * sends its results to the parent through a pipe.
 */
#include "platform/page_root.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// What a descriptor of the served folder reads: its first bytes.
std::string read_all(int fd) {
    // A read error ends the loop just as the end of the file does, so an unreadable descriptor
    // shows up as a short or empty text in the comparison. The descriptor stays open and the
    // caller closes it.
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

class PageRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(t.file("web/sub"));
        fs::create_directories(t.file("outside"));
        // The name begins with "web", the name of the served folder. A check that compared paths
        // as plain text would take web-private/secret.txt for something inside web.
        fs::create_directories(t.file("web-private"));
        t.write("outside/secret.txt", "SECRET");
        t.write("web-private/secret.txt", "SECRET");
        t.write("web/index.html", "INDEX");
        t.write("web/sub/page.html", "PAGE");
        // Absolute and relative links, leading inside and out.
        fs::create_symlink(t.file("web/index.html"), t.file("web/abs_in.html"));
        // A relative target counts from the link's own folder: web/sub/../index.html is
        // web/index.html. The path goes up one level yet stays inside, so refusing every ".."
        // would be wrong.
        fs::create_symlink("../index.html", t.file("web/sub/rel_in.html"));
        fs::create_symlink("sub", t.file("web/rel_dir_in"));
        fs::create_symlink(t.file("outside/secret.txt"), t.file("web/abs_out.txt"));
        fs::create_symlink("../outside/secret.txt", t.file("web/rel_out.txt"));
        fs::create_symlink("../../outside/secret.txt", t.file("web/sub/rel_out2.txt"));
        fs::create_symlink("../outside", t.file("web/rel_dir_out"));
        fs::create_symlink("../web-private/secret.txt", t.file("web/rel_private.txt"));
        // The target exists wherever /proc is mounted, so a refusal comes from where the link
        // leads and not from a missing file.
        fs::create_symlink("/proc/self/environ", t.file("web/magic.txt"));
        // The two links point at each other, so a walk that follows links by itself needs a limit
        // or it would never end.
        fs::create_symlink("loop_b", t.file("web/loop_a"));
        fs::create_symlink("loop_a", t.file("web/loop_b"));
        fs::create_symlink("missing.html", t.file("web/dangling.html"));
        // Opening a FIFO for reading normally blocks until a writer appears, and no test here ever
        // opens one for writing.
        ASSERT_EQ(::mkfifo(t.file("web/fifo").c_str(), 0600), 0);
    }

    TempDir t;
};

TEST_F(PageRootTest, OnlyWhatLiesInsideTheFolderOpens) {
    PageRoot root(t.file("web"));
    struct Case {
        const char* name;
        const char* content;  // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"index.html", "INDEX"},      {"sub/page.html", "PAGE"},        {"abs_in.html", "INDEX"},
        {"sub/rel_in.html", "INDEX"}, {"rel_dir_in/page.html", "PAGE"}, {"abs_out.txt", nullptr},
        {"rel_out.txt", nullptr},     {"sub/rel_out2.txt", nullptr},    {"rel_dir_out/secret.txt", nullptr},
        {"rel_private.txt", nullptr}, {"magic.txt", nullptr},           {"loop_a", nullptr},
        {"dangling.html", nullptr},   {"nope.html", nullptr},
    };
    // Each mode is asked for by name, so the checked walk is exercised even where the kernel
    // offers openat2.
    for (const PageRoot::Resolve how : {PageRoot::Resolve::Beneath, PageRoot::Resolve::Checked}) {
        const char* mode = how == PageRoot::Resolve::Beneath ? "beneath" : "checked";
        for (const Case& c : cases) {
            struct stat st {};
            const int fd = root.open(c.name, &st, how);
            if (!c.content) {
                EXPECT_LT(fd, 0) << c.name << " (" << mode << ")";
                // The expectation above does not stop the test, so a descriptor that should not
                // have been given is closed before the next case.
                if (fd >= 0) ::close(fd);
                continue;
            }
            ASSERT_GE(fd, 0) << c.name << " (" << mode << ")";
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
            EXPECT_EQ(read_all(fd), c.content) << c.name << " (" << mode << ")";
            ::close(fd);
        }
        // The folder itself and its sub-folders open as folders; a FIFO opens
        // without waiting for a writer and shows what it is.
        for (const char* folder : {"", "sub", "rel_dir_in"}) {
            struct stat st {};
            const int fd = root.open(folder, &st, how);
            ASSERT_GE(fd, 0) << "'" << folder << "' (" << mode << ")";
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
            ::close(fd);
        }
        struct stat st {};
        const int fifo = root.open("fifo", &st, how);
        // Both a refusal and an open descriptor are accepted for the FIFO. What matters is that
        // the call returns and that st does not describe a regular file, since that is how a
        // caller tells it from a page.
        if (fifo >= 0) {
            EXPECT_FALSE(S_ISREG(st.st_mode)) << mode;
            ::close(fifo);
        }
    }
}

TEST_F(PageRootTest, AFolderMissingAtTheStartIsLookedForAgain) {
    // The object is built while the folder does not exist and is kept for the whole test, so the
    // later success has to come from a new look at the same path.
    PageRoot root(t.file("later"));
    struct stat st {};
    EXPECT_LT(root.open("index.html", &st), 0);
    fs::create_directories(t.file("later"));
    t.write("later/index.html", "LATER");
    // The target was created by SetUp and is readable, so the refusals below show that a root
    // found late confines its links just like one found at the start.
    fs::create_symlink(t.file("outside/secret.txt"), t.file("later/out.txt"));
    const int fd = root.open("index.html", &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_all(fd), "LATER");
    ::close(fd);
    EXPECT_LT(root.open("out.txt", &st), 0);
    EXPECT_LT(root.open("out.txt", &st, PageRoot::Resolve::Checked), 0);
}

TEST_F(PageRootTest, TheFolderIsTheOneOpenedAtTheStart) {
    // The root is resolved once: a link named as the root and moved
    // afterwards does not move the served folder.
    fs::create_symlink(t.file("web"), t.file("current"));
    PageRoot root(t.file("current"));
    fs::remove(t.file("current"));
    fs::create_symlink(t.file("outside"), t.file("current"));
    struct stat st {};
    // index.html exists only in web and secret.txt only in outside, so these two names tell which
    // folder the object is really serving after the link has moved.
    const int fd = root.open("index.html", &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_all(fd), "INDEX");
    ::close(fd);
    EXPECT_LT(root.open("secret.txt", &st), 0);
    EXPECT_LT(root.open("secret.txt", &st, PageRoot::Resolve::Checked), 0);
}

// This process from now on as under an older kernel, or a sandbox whose
// filter does not know the call: openat2 fails with ENOSYS. For good, so only
// in a child.
bool lose_openat2() {
    // The first instruction loads the system call's number. If it equals SYS_openat2 the jump goes
    // on to the next instruction, which returns ENOSYS in the low bits of the result; otherwise
    // one instruction is skipped and the call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length counts instructions, not bytes: four entries here.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this flag the kernel lets only a privileged process install a filter, so it has to
    // be set before the next call.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    // The structure is zeroed and the path exists, so the trial call is a valid one, and ENOSYS
    // can only mean that openat2 is gone.
    open_how how{};
    how.flags = O_RDONLY;
    return ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 && errno == ENOSYS;
}

// Without openat2 every request still opens what lies inside, through the
// checked walk, from the very first one; and what leads out stays shut.
TEST_F(PageRootTest, WithoutOpenat2TheCheckedWalkServesFromTheFirstRequest) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: refused
    };
    // index.html stands first and last: the very first request has to succeed, and the refusals in
    // between must not spoil later ones.
    const std::vector<Case> cases = {
        {"index.html", "INDEX"},  {"sub/page.html", "PAGE"},        {"abs_in.html", "INDEX"},
        {"abs_out.txt", nullptr}, {"rel_out.txt", nullptr},         {"sub/rel_in.html", "INDEX"},
        {"magic.txt", nullptr},   {"rel_dir_in/page.html", "PAGE"}, {"rel_dir_out/secret.txt", nullptr},
        {"index.html", "INDEX"},
    };
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // A gtest failure recorded in the child would not reach the parent, so a filter that did
        // not take hold is reported as an extra first line, which makes the comparison at the end
        // fail.
        std::string report = lose_openat2() ? "" : "openat2 still there\n";
        // Built after the filter is in place, so this object has never had openat2 to work with.
        PageRoot root(t.file("web"));
        for (const Case& c : cases) {
            struct stat st {};
            const int fd = root.open(c.name, &st);
            report += std::string(c.name) + "=" + (fd < 0 ? "<refused>" : read_all(fd)) + "\n";
            if (fd >= 0) ::close(fd);
        }
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char chunk[512];
    // The loop ends when no write end of the pipe is left open, which is why the parent closed its
    // own copy. Reading before waitpid also keeps the child from blocking on a full pipe while the
    // parent waits for it.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    std::string expected;
    // Uses the child's format, for example "index.html=INDEX" or "abs_out.txt=<refused>", one line
    // for each case in the same order.
    for (const Case& c : cases) expected += std::string(c.name) + "=" + (c.content ? c.content : "<refused>") + "\n";
    EXPECT_EQ(report, expected);
}

}  // namespace

}  // namespace stelvane
