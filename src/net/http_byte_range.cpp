/*
 * Decides from the Range header and the file's size whether a GET gets the whole file, one slice
 * or a refusal. answer_byte_range strips blanks, matches the unit, splits at the dash and has
 * number() read the sides. Text it cannot use falls back to the whole file, while a well-formed
 * range without a byte in the file becomes Unsatisfiable.
 */
#include "net/http_byte_range.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace stelvane {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A run of decimal digits that fits 64 bits; nothing for anything else.
std::optional<std::uint64_t> number(std::string_view text) {
    // Nineteen nines are still below 2^64, so the loop needs no overflow check. A longer text is
    // refused even when leading zeros keep its value small.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::string ByteRangeAnswer::content_range(std::uint64_t size) const {
    if (kind == Kind::Part)
        return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    return "bytes */" + std::to_string(size);
}

ByteRangeAnswer answer_byte_range(const std::string& range, bool has_if_range, std::uint64_t size) {
    ByteRangeAnswer whole;
    if (range.empty() || has_if_range) return whole;
    std::string_view ranges = trimmed(range);
    constexpr std::string_view UNIT = "bytes=";
    if (ranges.size() < UNIT.size()) return whole;
    for (std::size_t i = 0; i < UNIT.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(ranges[i])) != UNIT[i]) return whole;
    }
    ranges = trimmed(ranges.substr(UNIT.size()));
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos) return whole;
    const std::string_view from = trimmed(ranges.substr(0, dash));
    const std::string_view to = trimmed(ranges.substr(dash + 1));

    ByteRangeAnswer answer;
    answer.kind = ByteRangeAnswer::Kind::Part;
    if (from.empty()) {  // the last N bytes
        const auto suffix = number(to);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return ByteRangeAnswer{ByteRangeAnswer::Kind::Unsatisfiable, 0, 0};
        // With size 5, a suffix of 3 gives bytes 2 to 4. A suffix of 10 starts at 0, as the
        // subtraction would wrap around.
        answer.first = *suffix >= size ? 0 : size - *suffix;
        answer.last = size - 1;
        return answer;
    }
    const auto first = number(from);
    if (!first) return whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto given = number(to);
        // A reversed range such as 4-2 is invalid rather than unsatisfiable, so this comes before
        // the size test.
        if (!given || *given < *first) return whole;
        last = std::min(last, *given);
    }
    // Past this test first <= last < size holds: with size 5, "3-99" becomes 3 to 4, while "5-"
    // stops here. An empty file stops here too, so its placeholder last of 0 is never used.
    if (*first >= size) return ByteRangeAnswer{ByteRangeAnswer::Kind::Unsatisfiable, 0, 0};
    answer.first = *first;
    answer.last = last;
    return answer;
}

}  // namespace stelvane
