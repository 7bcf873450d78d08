#pragma once
// The one JSON writer of the program. It writes exactly what Python's
// json.dumps writes for the same value and options, because the files and
// payloads of this program are read (and compared) by peers that expect that.
#include <string>

#include "base/json_fwd.h"

struct PyDumpOptions {
    int indent = -1;           // < 0: one line with ", " and ": "; >= 0: pretty form with "," and ": "
    bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
};

std::string py_dumps(const Json& value, const PyDumpOptions& options = {});

// Parses JSON text; returns a discarded value (is_discarded()) on malformed input.
// Accepts NaN/Infinity like Python's json.loads.
Json py_loads(const std::string& text);

// repr() of a Python float: shortest round-trip digits, "1.0", "1e-05", "1e+16", "inf", "nan".
std::string py_float_repr(double value);
