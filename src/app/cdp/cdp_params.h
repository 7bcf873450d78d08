#pragma once
// Reading a browser action's parameters, and the page scripts built around them.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace stelvane {

inline constexpr std::int64_t DEFAULT_WAIT_MS = 1000;
// The longest pause an action may ask for: a page is not left running for
// longer than this on the agent's word.
inline constexpr std::int64_t MAX_WAIT_MS = 10000;

// `wait_ms`: absent or false → 1000; otherwise a whole number (a fraction cut
// toward zero, text holding an optionally signed whole number); below 0 → 0,
// above MAX_WAIT_MS → MAX_WAIT_MS. Throws std::runtime_error when it cannot
// be converted.
std::int64_t read_wait_ms(const Json& params);

// A text parameter: absent or false → ""; any other value its text form.
std::string param_text(const Json& params, const char* key);

// The expressions sent for get_text, click and type_text: the selector (and
// text) go in as JSON string literals, so quotes, backslashes and non-ASCII
// characters reach the page unchanged and cannot end the string.
std::string get_text_script(const std::string& selector);
std::string click_script(const std::string& selector);
std::string type_text_script(const std::string& selector, const std::string& text);

}  // namespace stelvane
