/*
 * Mounts a tmpfs of a few KiB on a folder so that tests can meet a full or read-only file system.
 * The constructor mounts, or leaves the reason in why_not_; fill() uses up the space with one
 * filler file, release() deletes that file, and the destructor unmounts.
 */
#include "support/small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace stelvane {

namespace {

std::string filler_path(const std::string& folder) {
    return folder + "/.filler";
}

}  // namespace

SmallTmpfs::SmallTmpfs(std::string folder, int kib) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (::geteuid() != 0) {
        why_not_ = "needs root in a mount namespace of its own";
        return;
    }
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (::mount("stelvane-small-tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = std::string("mount tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    // A detached unmount succeeds even while files in the folder are still open.
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

// Call it only with the tmpfs mounted: the writing goes on until the file system under the folder
// has no room or a write fails otherwise.
bool SmallTmpfs::fill() {
    const int fd = ::open(filler_path(folder_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string chunk(4096, 'f');
    bool full = false;
    // Whole pages first, then single bytes into the last page's slack.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), size);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            // The single-byte pass runs last and decides the result, so only ENOSPC there counts
            // as full.
            full = n < 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

void SmallTmpfs::release() {
    ::unlink(filler_path(folder_).c_str());
}

// A remount replaces the mount flags, so nosuid and nodev are given again to keep them.
bool SmallTmpfs::make_read_only() {
    return mounted_ &&
           ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace stelvane
