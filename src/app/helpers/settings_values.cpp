/*
 * Reads settings members without assuming the JSON has the expected type. find_member does the
 * lookup and the other member readers build on it, so they share its rule that a value which is
 * not an object has no members.
 */
#include "app/helpers/settings_values.h"

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/py_values.h"

namespace stelvane {

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    // Points into `object`, so it is valid only while that object lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

bool has_member(const Json& object, std::string_view key) {
    return find_member(object, key) != nullptr;
}

Json member_or_null(const Json& object, std::string_view key) {
    const Json* value = find_member(object, key);
    return value ? *value : Json();
}

bool flag_member(const Json& source, std::string_view key, bool default_value) {
    const Json* value = find_member(source, key);
    return value ? py_truthy(*value) : default_value;
}

bool is_colour_text(const Json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // "#12aBf0" passes; the short form "#fff" fails on length.
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool path_present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

}  // namespace stelvane
