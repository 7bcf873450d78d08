/*
 * Turns an action's loosely typed JSON parameters into a bounded wait and plain text, and wraps
 * selector and text into self-calling JavaScript functions. The executor reads the wait before it
 * opens its connection, so a bad wait_ms ends the action before the action's own commands are
 * sent. What a script returns then decides the result record: the text read, or whether an element
 * was found.
 */
#include "app/cdp/cdp_params.h"

#include <initializer_list>
#include <stdexcept>

#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

const char* py_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "dict";
        case Json::value_t::null:
            return "NoneType";
        default:
            return "object";
    }
}

std::string script(std::initializer_list<std::string> lines) {
    std::string out = "\n";
    for (const auto& line : lines) out += line + "\n";
    return out;
}

std::string literal(const std::string& text) {
    return py_dumps(Json(text));
}

}  // namespace

// A value that is falsy by Python's rules counts as absent, so 0 gives the 1000 ms default while
// -5 gives no wait at all; 25000 is cut to 10000.
std::int64_t read_wait_ms(const Json& params) {
    const auto it = params.is_object() ? params.find("wait_ms") : params.end();
    if (!params.is_object() || it == params.end() || !py_truthy(*it)) return DEFAULT_WAIT_MS;
    const auto value = py_int(*it);
    if (!value) {
        if (it->is_string()) {
            throw std::runtime_error("invalid literal for int() with base 10: " + py_repr(*it));
        }
        throw std::runtime_error(std::string("int() argument must be a string, a bytes-like object or a real number, "
                                             "not '") +
                                 py_type_name(*it) + "'");
    }
    if (*value < 0) return 0;
    return *value > MAX_WAIT_MS ? MAX_WAIT_MS : *value;
}

// Falsy values read as empty text, which the executor's required() reports as a missing parameter.
std::string param_text(const Json& params, const char* key) {
    if (!params.is_object()) return {};
    const auto it = params.find(key);
    if (it == params.end() || !py_truthy(*it)) return {};
    return it->is_string() ? it->get<std::string>() : py_str(*it);
}

// A missing element gives null, distinct from the empty string of an element without text.
std::string get_text_script(const std::string& selector) {
    return script({"(() => {", "  const el = document.querySelector(" + literal(selector) + ");",
                   "  if (!el) return null;", "  return (el.innerText || el.textContent || '').trim();", "})()"});
}

std::string click_script(const std::string& selector) {
    return script({"(() => {", "  const el = document.querySelector(" + literal(selector) + ");",
                   "  if (!el) return false;", "  el.click();", "  return true;", "})()"});
}

// The value goes in through the prototype's setter, past any value property a framework such as
// React puts on the element itself. The events come last so that their listeners find the new text
// in place.
std::string type_text_script(const std::string& selector, const std::string& text) {
    const std::string t = literal(text);
    return script({"(() => {", "  const el = document.querySelector(" + literal(selector) + ");",
                   "  if (!el) return false;", "  el.focus();",
                   "  const nativeSetter = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, "
                   "'value')?.set;",
                   "  if (nativeSetter && ('value' in el)) nativeSetter.call(el, " + t + ");",
                   "  else el.value = " + t + ";", "  el.dispatchEvent(new Event('input', { bubbles: true }));",
                   "  el.dispatchEvent(new Event('change', { bubbles: true }));", "  return true;", "})()"});
}

}  // namespace stelvane
