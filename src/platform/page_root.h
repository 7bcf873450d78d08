#pragma once
// The root folder of a loopback server's files (the page server's static web
// folder, the token bridge's pages), opened once: a request's file is opened
// relative to that descriptor, so serving it costs one open and one fstat,
// not a walk of the whole path. Nothing outside the folder is ever opened
// for a request: ".." is dropped from the request beforehand, and a symbolic
// link counts only when what it leads to lies inside the folder. Safe to use
// from several threads at once.
#include <sys/stat.h>

#include <string>

namespace stelvane {

class PageRoot final {
public:
    // How a name is resolved; the checked walk is what a kernel without
    // openat2(RESOLVE_BENEATH) gets, and what a name with an absolute
    // symbolic link takes.
    enum class Resolve { Beneath, Checked };

    explicit PageRoot(std::string directory);
    ~PageRoot();
    PageRoot(const PageRoot&) = delete;
    PageRoot& operator=(const PageRoot&) = delete;

    // Opens `relative` ("a/b.html", no "..", no leading "/"; empty for the
    // root itself) read-only and fills *st. -1 when it does not exist or
    // resolves outside the folder. A folder that was missing when the server
    // started is looked for again on each request.
    int open(const std::string& relative, struct stat* st) const;
    int open(const std::string& relative, struct stat* st, Resolve how) const;

private:
    std::string directory_;
    std::string real_directory_;  // canonical, without a trailing "/"
    int fd_ = -1;
};

}  // namespace stelvane
