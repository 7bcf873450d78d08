#pragma once
// The Range header of a GET for a file, read as one byte range: the answer is
// the whole file (no header, a form we do not serve such as several ranges,
// an If-Range we cannot check, or a header that does not parse, all of which
// HTTP lets a server ignore), one part of it, or nothing at all when the
// range starts at or after the end of the file.
#include <cstdint>
#include <string>

namespace stelvane {

struct ByteRangeAnswer {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;  // Part: the first and last byte sent, inclusive
    std::uint64_t last = 0;

    // "bytes 0-2/5" for a Part, "bytes */5" when unsatisfiable.
    std::string content_range(std::uint64_t size) const;
};

ByteRangeAnswer answer_byte_range(const std::string& range, bool has_if_range, std::uint64_t size);

}  // namespace stelvane
