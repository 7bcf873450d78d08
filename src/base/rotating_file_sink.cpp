/*
 * Appends lines to a log file and shifts it to numbered backups when it grows to the limit. open,
 * write and flush take the mutex; rollover does not, because write calls it with the lock held and
 * the mutex is not recursive. size_ tracks the file's length so that a write need not ask the file
 * system. Call open once before writing.
 */
#include "base/rotating_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace stelvane {

namespace {

// The log holds the streamer's account and chat: a file it creates is
// readable by its owner only. Close-on-exec: the restart replaces the
// process image.
std::FILE* open_log(const std::string& path, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "a" : "w");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

RotatingFile::RotatingFile(std::string path, std::size_t max_bytes, std::size_t backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {}

RotatingFile::~RotatingFile() {
    if (file_) std::fclose(file_);
}

bool RotatingFile::open(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = open_log(path_, true);
    if (!file_) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // Counts what an earlier run left, so the limit covers the whole file.
    std::fseek(file_, 0, SEEK_END);
    size_ = static_cast<std::size_t>(std::ftell(file_));
    return true;
}

void RotatingFile::rollover() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    if (backups_ > 0) {
        // Goes from the oldest down so that no rename lands on a file still to be moved: with
        // three backups, .2 becomes .3, then .1 becomes .2.
        for (std::size_t i = backups_ - 1; i >= 1; --i) {
            const std::string src = path_ + "." + std::to_string(i);
            const std::string dst = path_ + "." + std::to_string(i + 1);
            if (std::filesystem::exists(src, ec)) {
                std::filesystem::remove(dst, ec);
                std::filesystem::rename(src, dst, ec);
            }
        }
        const std::string first = path_ + ".1";
        std::filesystem::remove(first, ec);
        std::filesystem::rename(path_, first, ec);
    }
    // Without backups nothing was moved, so the file is reopened for append and keeps its content.
    file_ = open_log(path_, backups_ == 0);
    size_ = 0;
    if (file_ && backups_ == 0) {
        std::fseek(file_, 0, SEEK_END);
        size_ = static_cast<std::size_t>(std::ftell(file_));
    }
}

void RotatingFile::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test comes before the write: at limit 100 and size 95, a 5-byte line goes to the new
    // file. A limit of 0 turns rotation off.
    if (max_bytes_ > 0 && size_ + line.size() >= max_bytes_) rollover();
    // A failed reopen leaves no stream, and the line is dropped.
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
}

void RotatingFile::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) std::fflush(file_);
}

}  // namespace stelvane
