#include "shell/page_request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
// Files are served through POSIX descriptors opened below the page root
// (openat); this port runs on Linux and macOS.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/url_codec.h"
#include "net/http_byte_range.h"
#include "net/loopback_http_server.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

struct MimeEntry {
    const char* ext;
    const char* type;
};
// Lower-case extensions; looked up without regard to case.
constexpr MimeEntry MIME_TABLE[] = {
    {".html", "text/html"},        {".htm", "text/html"},        {".css", "text/css"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},  {".cjs", "text/javascript"},
    {".json", "application/json"}, {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
    {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},    {".png", "image/png"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
    {".webp", "image/webp"},       {".avif", "image/avif"},      {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},         {".woff", "font/woff"},       {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},          {".otf", "font/otf"},         {".txt", "text/plain"},
    {".xml", "text/xml"},          {".csv", "text/csv"},         {".pdf", "application/pdf"},
    {".mp3", "audio/mpeg"},        {".wav", "audio/x-wav"},      {".ogg", "audio/ogg"},
    {".mp4", "video/mp4"},         {".webm", "video/webm"},      {".zip", "application/zip"},
};
constexpr const char* DEFAULT_TYPE = "application/octet-stream";

// posixpath.normpath of an absolute path: "." and empty parts dropped, ".."
// removes the part before it and never climbs above the root.
std::vector<std::string> normalised_parts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

void not_found(LoopbackResponse& response) {
    response.status = 404;
    response.set_body("404 File not found", "text/plain");
}

std::string path_part(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    return path.substr(0, path.find('#'));
}

// The folder and file names a target leads to under the root, decoded and
// normalised. A backslash is a separator on Windows and a NUL ends the name
// for the C library: neither may smuggle a parent folder or a different name
// in, so such a word is dropped.
std::vector<std::string> served_words(const std::string& target) {
    std::vector<std::string> words;
    for (std::string& word : normalised_parts("/" + url_unquote(path_part(target)))) {
        if (word.find('\\') != std::string::npos || word.find('\0') != std::string::npos) continue;
        words.push_back(std::move(word));
    }
    return words;
}

// Where a folder asked for without its trailing "/" is sent: the same folder
// as one absolute path. Built from the normalised words, so a target such as
// "//evil.example/.." can never come back as a "//host" address the browser
// would follow to another site.
std::string folder_location(const std::string& target) {
    std::string location = "/";
    for (const std::string& word : served_words(target)) location += url_quote(word, "!$&'()*+,;=:@") + "/";
    const std::size_t q = target.find('?');
    if (q != std::string::npos) location += target.substr(q);
    return location;
}

}  // namespace

SimpleHTTPRequestHandlerWithMIME::SimpleHTTPRequestHandlerWithMIME(std::string directory)
    : directory_(std::move(directory)), root_(directory_) {}

std::string SimpleHTTPRequestHandlerWithMIME::translate_path(const std::string& root, const std::string& target,
                                                             bool* trailing_slash) {
    const std::string path = path_part(target);
    const std::string stripped = py_strip(path);
    if (trailing_slash) *trailing_slash = !stripped.empty() && stripped.back() == '/';
    fs::path out(root);
    for (const std::string& word : served_words(target)) out /= word;
    return out.string();
}

std::string SimpleHTTPRequestHandlerWithMIME::guess_type(const std::string& path) {
    const std::size_t n = path.size();
    if (n >= 3 && path.compare(n - 3, 3, ".js") == 0) return "application/javascript";
    const std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return DEFAULT_TYPE;
    const std::string ext = ascii_lower(name.substr(dot));
    for (const auto& entry : MIME_TABLE)
        if (ext == entry.ext) return entry.type;
    return DEFAULT_TYPE;
}

void SimpleHTTPRequestHandlerWithMIME::do_GET(const LoopbackRequest& request, LoopbackResponse& response) const {
    // The raw target: "/favicon.ico?x" is an ordinary file request.
    if (request.target == "/favicon.ico") {
        response.status = 204;
        return;
    }
    send_head(request, response);
}

void SimpleHTTPRequestHandlerWithMIME::do_HEAD(const LoopbackRequest& request, LoopbackResponse& response) const {
    send_head(request, response);
}

void SimpleHTTPRequestHandlerWithMIME::send_head(const LoopbackRequest& request, LoopbackResponse& response) const {
    const std::string stripped = py_strip(path_part(request.target));
    const bool trailing_slash = !stripped.empty() && stripped.back() == '/';
    std::string path;
    for (const std::string& word : served_words(request.target)) path += (path.empty() ? "" : "/") + word;

    struct stat st {};
    int fd = root_.open(path, &st);
    if (fd < 0) return not_found(response);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (!trailing_slash) {
            response.status = 301;
            response.set_header("Location", folder_location(request.target));
            return;
        }
        const std::string folder = path.empty() ? "" : path + "/";
        for (const char* name : {"index.html", "index.htm"}) {
            fd = root_.open(folder + name, &st);
            if (fd >= 0) {
                path = folder + name;
                break;
            }
        }
        if (fd < 0) return not_found(response);  // no folder listings
    } else if (trailing_slash) {
        ::close(fd);
        return not_found(response);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_found(response);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const ByteRangeAnswer range = answer_byte_range(request.header("Range"), !request.header("If-Range").empty(), size);
    std::uint64_t offset = 0;
    std::uint64_t length = size;
    response.status = 200;
    if (range.kind == ByteRangeAnswer::Kind::Unsatisfiable) {
        ::close(fd);
        response.status = 416;
        response.set_header("Content-Range", range.content_range(size));
        return;
    }
    if (range.kind == ByteRangeAnswer::Kind::Part) {
        response.status = 206;
        response.set_header("Content-Range", range.content_range(size));
        offset = range.first;
        length = range.last - range.first + 1;
    }
    response.set_header("Accept-Ranges", "bytes");
    response.send_file(fd, offset, length, guess_type(path));
    const std::string target = request.target;
    // Serving thread: the client went away or stopped reading mid-file.
    response.on_unfinished = [target] {
        log_error("HTTP handler error path=%s: %s", {Json(target), Json(std::strerror(EPIPE))});
    };
}

void SimpleHTTPRequestHandlerWithMIME::handle_error(const LoopbackRequest& request, LoopbackResponse& response,
                                                    const std::string& error) const {
    log_exception("HTTP handler error path=%s: %s", {Json(request.target), Json(error)});
    response.status = 500;
    response.set_body(error, "text/plain");
}

void SimpleHTTPRequestHandlerWithMIME::log_message(const LoopbackRequest& request, int status) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%s/%04d %02d:%02d:%02d", tm.tm_mday, MONTHS[tm.tm_mon], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // print_err_line ignores a closed or missing standard error.
    print_err_line(request.remote_addr + " - - [" + date + "] \"" + request.method + " " + request.target + " " +
                   request.version + "\" " + std::to_string(status) + " -");
}

}  // namespace stelvane
