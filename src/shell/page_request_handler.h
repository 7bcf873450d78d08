#pragma once
// Answers the page server's requests from one root folder: static files with
// their content type, nothing outside the root (no "..", encoded or not, no
// backslash segments, no symbolic link that leads out), "/favicon.ico" as an
// empty 204, one byte range of a file when asked (206, or 416 past its end).
// Runs on the page server's thread; keeps no state besides the root.
#include <string>

#include "platform/page_root.h"

namespace stelvane {

struct LoopbackRequest;
struct LoopbackResponse;

class SimpleHTTPRequestHandlerWithMIME final {
public:
    explicit SimpleHTTPRequestHandlerWithMIME(std::string directory);

    void do_GET(const LoopbackRequest& request, LoopbackResponse& response) const;
    void do_HEAD(const LoopbackRequest& request, LoopbackResponse& response) const;
    // A failure inside do_GET: logged with the target, answered 500.
    void handle_error(const LoopbackRequest& request, LoopbackResponse& response, const std::string& error) const;
    // One request-log line on standard error (skipped when there is none).
    static void log_message(const LoopbackRequest& request, int status);

    // The file a request target maps to under the root (query and fragment
    // dropped, percent-decoded, normalised); the result never leaves the root
    // lexically. `trailing_slash` tells whether the path part ended with "/".
    static std::string translate_path(const std::string& root, const std::string& target, bool* trailing_slash);
    static std::string guess_type(const std::string& path);

    const std::string& directory() const { return directory_; }

private:
    void send_head(const LoopbackRequest& request, LoopbackResponse& response) const;

    std::string directory_;
    PageRoot root_;
};

}  // namespace stelvane
