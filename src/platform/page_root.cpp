#include "platform/page_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
// The page root is held as a POSIX directory descriptor (openat and the
// Linux system call); this port runs on Linux and macOS.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// O_NONBLOCK: a FIFO or a device in the folder must not hold the serving
// thread in open(); reads of a regular file ignore the flag.
constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Cleared when the kernel (or a sandbox's filter) has no openat2.
std::atomic<bool> openat2_usable{true};

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Where a descriptor really leads, as the kernel resolved it; empty when unknown.
std::string real_path(int fd) {
    std::error_code ec;
    fs::path target = fs::read_symlink(descriptor_path(fd), ec);
    return ec ? std::string() : target.string();
}

bool leads_inside(const std::string& real_root, const std::string& real) {
    if (real_root.empty() || real.empty() || real.front() != '/') return false;
    if (real == real_root || real_root == "/") return true;
    return real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
           real[real_root.size()] == '/';
}

int fstat_or_close(int fd, struct stat* st) {
    if (::fstat(fd, st) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

PageRoot::PageRoot(std::string directory) : directory_(std::move(directory)) {
    fd_ = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    real_directory_ = real_path(fd_);
    std::error_code ec;
    if (real_directory_.empty()) real_directory_ = fs::canonical(directory_, ec).string();
}

PageRoot::~PageRoot() {
    if (fd_ >= 0) ::close(fd_);
}

int PageRoot::open(const std::string& relative, struct stat* st) const {
    return open(relative, st, openat2_usable.load(std::memory_order_relaxed) ? Resolve::Beneath : Resolve::Checked);
}

int PageRoot::open(const std::string& relative, struct stat* st, Resolve how) const {
    const int root = fd_ >= 0 ? fd_ : ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    const std::string real_root = fd_ >= 0 ? real_directory_ : real_path(root);
    const char* name = relative.empty() ? "." : relative.c_str();
    int fd = -1;
    bool check = how == Resolve::Checked;
    if (!check) {
        open_how beneath{};
        beneath.flags = OPEN_FLAGS;
        beneath.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(::syscall(SYS_openat2, root, name, &beneath, sizeof beneath));
        if (fd < 0) {
            const int err = errno;
            if (err == ENOSYS || err == EPERM || err == EINVAL || err == E2BIG) openat2_usable = false;
            // EXDEV: an absolute link, or one that climbs out; it still counts
            // when it lands inside, which only the checked walk can tell.
            check = err == EXDEV || err == ELOOP || !openat2_usable;
        }
    }
    if (check) {
        // Opened as a bare handle first: what lies outside the folder is
        // looked at, never opened for reading (a device has side effects).
        const int handle = ::openat(root, name, O_PATH | O_CLOEXEC);
        if (handle >= 0 && leads_inside(real_root, real_path(handle)) && ::fstat(handle, st) == 0) {
            fd =
                S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) ? ::open(descriptor_path(handle).c_str(), OPEN_FLAGS) : -1;
        }
        if (handle >= 0) ::close(handle);
    }
    if (root != fd_) ::close(root);
    return fd < 0 ? -1 : fstat_or_close(fd, st);
}

}  // namespace stelvane
