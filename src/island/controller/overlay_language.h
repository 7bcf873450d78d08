#pragma once
// The interface language while the program runs. TransparentOverlay's
// apply_ui_language is the one point of change: it persists the choice (the
// next start begins in it), relabels the tray menus and tells both pages.
// UI thread.
#include <optional>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

// "es", "en" or none (the text table's rule).
std::optional<std::string> normalize_app_language(const Json& value);
// Sets and persists the process language; returns the language in effect afterwards.
std::string persist_ui_language(const Json& language);
// The text of "menu.<key>" in the given language (Spanish, then the whole key, when missing).
std::string menu_label(const std::string& key, const std::optional<std::string>& language);

}  // namespace stelvane
