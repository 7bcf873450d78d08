/*
 * Keeps one factory in a function-local static, built on first use, so registering works even
 * during static initialisation; a later registration replaces the earlier one.
 */
#include "webwindows/preferences_window_factory.h"

namespace stelvane {

namespace {

PreferencesWindowFactory& factory_slot() {
    static PreferencesWindowFactory slot;
    return slot;
}

}  // namespace

void set_preferences_window_factory(PreferencesWindowFactory factory) {
    factory_slot() = std::move(factory);
}

PreferencesWindowApi* make_preferences_window(const std::string& url, const std::string& token) {
    return factory_slot() ? factory_slot()(url, token) : nullptr;
}

}  // namespace stelvane
