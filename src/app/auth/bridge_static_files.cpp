/*
 * Serves files beneath a page root to loopback requests, and reads single files for other callers.
 * A request path is checked for escaping names and opened through PageRoot; type checks and
 * reading then use the open descriptor, so the file that was checked is the one that is read. A
 * folder redirects to its form with a trailing slash or yields its index page, and whatever cannot
 * be delivered gets the same 404. Each descriptor is closed where it was opened or passed to
 * read_open_file, which closes it on every return.
 */
#include "app/auth/bridge_static_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/url_codec.h"
#include "net/loopback_http_server.h"
#include "platform/page_root.h"

namespace stelvane {

namespace {

void not_found(LoopbackResponse& response) {
    response.status = 404;
    response.set_body("File not found", "text/plain; charset=utf-8");
}

// Only a whole name equal to ".." counts: "/a/../b" is refused, "/a..b" passes. A NUL is refused
// because it would end the path early in a system call, and a backslash is refused anywhere.
bool escapes_root(const std::string& path) {
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return true;
    std::size_t start = 0;
    // The start may equal the length after a trailing slash; compare() still accepts that position
    // and sees an empty name.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// The folder as one absolute path with its trailing "/", each name encoded
// again: empty names are dropped, so "//host/…" can never come back as an
// address of another site.
std::string folder_location(const std::string& path) {
    std::string location = "/";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // "//docs//v1" becomes "/docs/v1/": the empty names between slashes add nothing.
        if (end > start) location += url_quote(path.substr(start, end - start), "!$&'()*+,;=:@") + "/";
        start = end + 1;
    }
    return location;
}

// Takes over the descriptor. The error text is set only when a read fails, and may be null if the
// caller has no use for it.
StaticRead read_open_file(int fd, const struct stat& st, std::string* data, std::string* error) {
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return StaticRead::Missing;
    }
    data->clear();
    // The size is just a hint for the allocation; the loop reads until end of file, so a file that
    // changes length meanwhile is still read to its end.
    data->reserve(static_cast<std::size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            data->append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // A signal interrupted the read before it delivered anything, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // The text is taken before close(), which may overwrite errno.
        if (n < 0 && error) *error = std::strerror(errno);
        ::close(fd);
        return n == 0 ? StaticRead::Ok : StaticRead::Unreadable;
    }
}

}  // namespace

// Missing covers a failed open as well as something that is not a regular file, such as a folder;
// Unreadable means a read failed after opening.
StaticRead read_static_file(const PageRoot& root, const std::string& relative, std::string* data, std::string* error) {
    struct stat st {};
    const int fd = root.open(relative, &st);
    if (fd < 0) return StaticRead::Missing;
    return read_open_file(fd, st, data, error);
}

std::string static_content_type(const std::string& file_name) {
    // The types browsers are strict about come from this table; anything else
    // from the system's MIME database.
    static const std::map<std::string, std::string> web_types = {
        {"html", "text/html"},  {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"},    {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},       {"gif", "image/gif"},      {"ico", "image/x-icon"},
        {"webp", "image/webp"}, {"woff", "font/woff"},        {"woff2", "font/woff2"},   {"wasm", "application/wasm"},
        {"txt", "text/plain"},  {"map", "application/json"},
    };
    // Only the part after the last dot counts, in lower case: "app.min.JS" is looked up as "js".
    const QString suffix = QFileInfo(QString::fromStdString(file_name)).suffix().toLower();
    const auto it = web_types.find(suffix.toStdString());
    if (it != web_types.end()) return it->second;
    // Matches by name alone, without looking into the file's content.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(file_name), QMimeDatabase::MatchExtension);
    return type.isDefault() ? "application/octet-stream" : type.name().toStdString();
}

void serve_static_file(const PageRoot& root, const LoopbackRequest& request, LoopbackResponse& response) {
    const std::string& path = request.path;
    if (path.empty() || path[0] != '/' || escapes_root(path)) return not_found(response);

    // Beneath the root: no leading "/" (empty names are nothing to the kernel).
    std::string relative = path.substr(std::min(path.find_first_not_of('/'), path.size()));
    // For a path of slashes only, the relative name is empty: min() turns npos into the path's
    // length, where substr() would otherwise throw.
    struct stat st {};
    int fd = root.open(relative, &st);
    if (fd < 0) return not_found(response);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        if (path.back() != '/') {
            // Relative links of the index page resolve against the folder.
            const std::size_t query = request.target.find('?');
            std::string location = folder_location(path);
            // The query is copied as it was sent, so "/docs?v=2" redirects to "/docs/?v=2".
            if (query != std::string::npos) location += request.target.substr(query);
            response.status = 301;
            response.set_header("Location", location);
            return;
        }
        // The relative name is empty or ends in a slash here, so the index name can be appended
        // directly. The first regular file wins; a folder called index.html is closed and passed
        // over.
        for (const char* index : {"index.html", "index.htm"}) {
            fd = root.open(relative + index, &st);
            if (fd >= 0 && S_ISREG(st.st_mode)) {
                // The content type below is derived from this name, so it must name the index file
                // and not the folder.
                relative += index;
                break;
            }
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (fd < 0) return not_found(response);
    }

    std::string data;
    // The response is still untouched at this point, so a read that fails halfway can become a
    // clean 404 instead of a truncated page.
    if (read_open_file(fd, st, &data, nullptr) != StaticRead::Ok) return not_found(response);
    response.status = 200;
    response.set_body(std::move(data), static_content_type(relative));
}

}  // namespace stelvane
