#pragma once
// A page script's result (as runJavaScript hands it over) as a JSON value:
// objects, lists, texts, booleans, numbers (whole numbers as integers, since
// JavaScript has only doubles), and null for anything else or no result.
#include "base/json_fwd.h"

class QVariant;

namespace stelvane {

Json js_result_to_json(const QVariant& value);

}  // namespace stelvane
