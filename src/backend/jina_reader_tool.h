#pragma once
// The tool `jina_reader`: reads a web page as Markdown through the web-reader
// service, from the streamer's own connection, and hands back its text cut to
// a fixed size.
#include <functional>
#include <optional>
#include <string>

#include "backend/client_tool_dispatcher.h"
#include "backend/tool_result.h"
#include "base/json.h"

namespace stelvane {

// The web-reader service's base address.
inline constexpr const char* JINA_READER_HOST = "https://r.jina.ai";
inline constexpr std::size_t JINA_READER_MAX_CHARS = 12000;
inline constexpr std::size_t JINA_READER_ERROR_BODY_CHARS = 1200;

struct JinaReaderOptions {
    std::string host = JINA_READER_HOST;
    int timeout_ms = 20000;
    int max_redirects = 30;
    // The reader key, read afresh for every request (JINA_API_KEY when empty).
    std::function<std::optional<std::string>()> api_key;
};

// The reader request address: host + "/" + the URL with every byte but the
// unreserved characters percent-encoded.
std::string jina_reader_url(const std::string& host, const std::string& url);

// The page text as it goes back: more than JINA_READER_MAX_CHARS code points
// are cut to that many and marked.
std::string cut_reader_content(const std::string& text);

// "HTTP <status>: <reason>" trimmed, then " | body: " and the start of a non-empty body.
std::string reader_http_error_message(int status, const std::string& reason, const std::string& body);

ToolOutcome _execute_jina_reader(const JinaReaderOptions& options, const std::string& request_id,
                                 const std::string& action, const Json& params);

ClientToolDispatcher::ToolEntry make_jina_reader_tool(JinaReaderOptions options = {});

}  // namespace stelvane
