#include "app/auth/bridge_static_files.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <map>

#include "base/files.h"
#include "base/url_codec.h"
#include "net/loopback_http_server.h"

namespace stelvane {

namespace {

void not_found(LoopbackResponse& response) {
    response.status = 404;
    response.set_body("File not found", "text/plain; charset=utf-8");
}

bool escapes_root(const std::string& path) {
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return true;
    std::size_t start = 0;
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
        if (end > start) location += url_quote(path.substr(start, end - start), "!$&'()*+,;=:@") + "/";
        start = end + 1;
    }
    return location;
}

}  // namespace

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
    const QString suffix = QFileInfo(QString::fromStdString(file_name)).suffix().toLower();
    const auto it = web_types.find(suffix.toStdString());
    if (it != web_types.end()) return it->second;
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(file_name), QMimeDatabase::MatchExtension);
    return type.isDefault() ? "application/octet-stream" : type.name().toStdString();
}

void serve_static_file(const std::string& root, const LoopbackRequest& request, LoopbackResponse& response) {
    const std::string& path = request.path;
    if (path.empty() || path[0] != '/' || escapes_root(path)) return not_found(response);

    std::string file = root + path;
    if (dir_exists(file)) {
        if (path.back() != '/') {
            // Relative links of the index page resolve against the folder.
            const std::size_t query = request.target.find('?');
            std::string location = folder_location(path);
            if (query != std::string::npos) location += request.target.substr(query);
            response.status = 301;
            response.set_header("Location", location);
            return;
        }
        if (file_exists(path_join(file, "index.html"))) {
            file = path_join(file, "index.html");
        } else if (file_exists(path_join(file, "index.htm"))) {
            file = path_join(file, "index.htm");
        } else {
            return not_found(response);
        }
    } else if (!file_exists(file)) {
        return not_found(response);
    }

    std::string error;
    auto data = read_file(file, &error);
    if (!data) return not_found(response);
    response.status = 200;
    response.set_body(std::move(*data), static_content_type(file));
}

}  // namespace stelvane
