/*
 * Edits a raw request header block to pull out its Content-Length lines, and builds the status
 * line and headers of an answer as one string. On the way out each handler header passes a name
 * check and has control characters stripped from its value, and the framing lines are added last.
 * Nothing here keeps state between calls.
 */
#include "net/loopback_http_text.h"

#include <algorithm>
// Boost 1.81's string_view header uses std::ostream without including it.
#include <ostream>

#include <boost/beast/http/status.hpp>
#include <cctype>

#include "net/loopback_http_server.h"

namespace stelvane {

namespace http = boost::beast::http;

namespace {

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// Unwanted bytes are dropped, not replaced, so "a\r\nb" becomes "ab" and stays one header line.
// Tab is kept, and so are bytes from 0x80 up, which leaves UTF-8 text intact.
std::string clean_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || u == '\t') out.push_back(c);
    }
    return out;
}

std::string reason(int status) {
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known == http::status::unknown) return "Unknown";
    const auto text = http::obsolete_reason(known);
    return std::string(text.data(), text.size());
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Walks the block line by line: "Host: a\r\nContent-Length: 5\r\n" returns "Host: a\r\n" and adds
// "5" to values. Repeated lines each add a value, so the caller can see duplicates. A null values
// just discards them.
std::string without_content_length(std::string_view block, std::vector<std::string>* values) {
    static constexpr std::string_view NAME = "content-length:";
    std::string out;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find("\r\n", start);
        // Keeps the CRLF with its line, so kept lines are copied unchanged; a last line without
        // one runs to the end of the block.
        end = end == std::string_view::npos ? block.size() : end + 2;
        const std::string_view line = block.substr(start, end - start);
        if (line.size() >= NAME.size() && iequals(line.substr(0, NAME.size()), NAME)) {
            std::string_view value = line.substr(NAME.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
            if (values) values->emplace_back(value);
        } else {
            out.append(line);
        }
        start = end;
    }
    return out;
}

bool status_has_body(int status) {
    return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

std::string response_head(const LoopbackResponse& response, std::optional<std::uint64_t> content_length) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        // A handler's own Content-Type survives only while content_type is empty; otherwise the
        // answer would carry two.
        if (!valid_name(name) || iequals(name, "Content-Length") || iequals(name, "Connection") ||
            iequals(name, "Transfer-Encoding") || (iequals(name, "Content-Type") && !response.content_type.empty())) {
            continue;
        }
        out += name + ": " + clean_value(value) + "\r\n";
    }
    if (!response.content_type.empty()) out += "Content-Type: " + clean_value(response.content_type) + "\r\n";
    // Tests presence, not value: a length of 0 is still written, while nullopt leaves the line
    // out.
    if (content_length) out += "Content-Length: " + std::to_string(*content_length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

}  // namespace stelvane
