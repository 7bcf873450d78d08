#pragma once
// The one JSON writer of the program. It writes exactly what Python's
// json.dumps writes for the same value and options, because the files and
// payloads of this program are read (and compared) by peers that expect that.
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace stelvane {

struct PyDumpOptions {
    int indent = -1;           // < 0: one line with ", " and ": "; >= 0: pretty form with "," and ": "
    bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
};

std::string py_dumps(const Json& value, const PyDumpOptions& options = {});

// Deepest nesting of arrays and objects any JSON text from outside may have;
// far beyond any real payload, and shallow enough for every recursive walk.
inline constexpr int JSON_MAX_DEPTH = 512;

// The one parser of JSON text: what Python's json.loads reads (NaN, Infinity
// and -Infinity included, as py_dumps writes them), nested at most
// JSON_MAX_DEPTH levels. Malformed or deeper text gives a discarded value
// (is_discarded()) and the reason in *error.
Json py_loads(std::string_view text, std::string* error = nullptr);

// repr() of a Python float: shortest round-trip digits, "1.0", "1e-05", "1e+16", "inf", "nan".
std::string py_float_repr(double value);

}  // namespace stelvane
