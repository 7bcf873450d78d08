/*
 * Turns a requested language into a change of the whole interface: the value is normalized, set
 * and persisted for the process, then stored in the overlay, which refreshes its tray menu and
 * sends "set-language" to the island and chat pages.
 */
#include "island/controller/overlay_language.h"

#include "app/helpers/localization.h"
#include "base/json.h"
#include "island/transparent_overlay.h"

namespace stelvane {

std::optional<std::string> normalize_app_language(const Json& value) {
    return normalize_language(value);
}

std::string persist_ui_language(const Json& language) {
    const std::optional<std::string> code = normalize_app_language(language);
    // An unrecognized value sets and saves nothing; the caller gets the language already in
    // effect.
    if (!code) return get_language();
    set_language(code);
    (void)persist_language(code);
    return *code;
}

std::string menu_label(const std::string& key, const std::optional<std::string>& language) {
    return tr_in(language, "menu." + key);
}

std::string TransparentOverlay::apply_ui_language(const Json& language) {
    // A value that is no language still re-announces the current one, so a
    // page that missed the last change catches up.
    const std::string code = persist_ui_language(language);
    ui_language_ = code;
    subsystems_.tray->_refresh_menu_language(*this);
    inject_island_event("set-language", {{"language", code}});
    inject_chat_widget_event("set-language", {{"language", code}});
    return code;
}

std::string TransparentOverlay::_menu_language() const {
    // Any other stored value, an empty one included, falls back to the process language.
    return ui_language_ == "es" || ui_language_ == "en" ? ui_language_ : get_language();
}

}  // namespace stelvane
