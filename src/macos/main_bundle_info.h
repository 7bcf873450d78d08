#pragma once
// The process's main bundle as the privacy database sees it: only the main
// bundle's information dictionary counts, so no other bundle is read.
#include <map>
#include <optional>
#include <string>

namespace stelvane {

// String values of the main bundle's information dictionary; an empty map
// when the bundle has none; nullopt when Foundation cannot be reached (every
// system but macOS).
std::optional<std::map<std::string, std::string>> read_main_bundle_info();

}  // namespace stelvane
