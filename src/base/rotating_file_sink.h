#pragma once
// A file sink that rotates as Python's RotatingFileHandler does: before a
// record that would bring the file to max_bytes, error.log becomes error.log.1,
// error.log.1 becomes error.log.2, …, keeping `backups` old files.
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace stelvane {

class RotatingFile final {
public:
    RotatingFile(std::string path, std::size_t max_bytes, std::size_t backups);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    bool open(std::string* error);
    void write(const std::string& line);  // line includes its "\n"
    void flush();

private:
    void rollover();

    std::string path_;
    std::size_t max_bytes_;
    std::size_t backups_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
    std::mutex mutex_;
};

}  // namespace stelvane
