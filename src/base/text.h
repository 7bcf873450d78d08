#pragma once
// UTF-8 and code-point helpers. Texts are UTF-8 std::string; lengths and cuts
// count code points, as Python's str does.
#include <cstddef>
#include <string>
#include <string_view>

namespace stelvane {

std::u32string utf8_to_u32(std::string_view text);  // invalid bytes become U+FFFD
std::string u32_to_utf8(std::u32string_view text);
std::size_t code_point_count(std::string_view text);
std::string cut_code_points(std::string_view text, std::size_t max_code_points);

// Python's str.isspace set (includes U+001C..U+001F and the Unicode spaces).
bool py_is_space(char32_t c);
std::string py_strip(std::string_view text);

// The text with every control character written as an escape (\n, \r, \t,
// \xNN, and \x85, \u2028, \u2029 for the Unicode line breaks), so that no
// outside text can start a line of its own where it is written.
std::string escape_control_chars(std::string_view text);

bool text_ends_with(std::string_view text, std::string_view tail);
bool text_contains(std::string_view text, std::string_view part);

// The value of a hexadecimal digit of either case, -1 for any other character.
int hex_digit_value(char c);

std::string ascii_lower(std::string_view text);
std::string unicode_lower(std::string_view text);
// Full Unicode case folding (str.casefold), e.g. "Straße" → "strasse".
std::string case_fold(std::string_view text);

}  // namespace stelvane
