/*
 * Reduces payload values to trimmed text or an object, testing truth before conversion so that 0
 * gives empty text rather than "0".
 */
#include "backend/payload_text.h"

#include "base/json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

std::string trimmed_text(const Json& value) {
    if (!py_truthy(value)) return std::string();
    return py_strip(value.is_string() ? value.get_ref<const std::string&>() : py_str(value));
}

Json object_or_empty(const Json& payload) {
    return payload.is_object() ? payload : Json::object();
}

}  // namespace stelvane
