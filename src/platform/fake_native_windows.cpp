/*
 * Keeps window flags in maps keyed by widget pointer and logs calls as text. Log entries are
 * written before the failure checks, so an attempt that fails is still seen in its place in the
 * order.
 */
#include "platform/fake_native_windows.h"

#include <stdexcept>

namespace stelvane {

std::string FakeNativeWindows::name_of(const QWidget* window) const {
    const auto it = names.find(window);
    return it == names.end() ? std::string("?") : it->second;
}

bool FakeNativeWindows::set_mouse_transparent(QWidget* window, bool on) {
    calls.push_back("transparent " + name_of(window) + (on ? " 1" : " 0"));
    if (fail_transparent) return false;
    transparent[window] = on;
    return true;
}

void FakeNativeWindows::set_topmost(QWidget* window, bool on) {
    calls.push_back("topmost " + name_of(window) + (on ? " 1" : " 0"));
    if (fail_topmost) throw std::runtime_error("acceso denegado");
    // With the counter at 2, two changes return normally but leave the map alone, and the third
    // takes effect. A failing call throws earlier and does not use up the count.
    if (ignore_topmost_changes > 0) {
        --ignore_topmost_changes;
        return;
    }
    topmost[window] = on;
}

std::optional<bool> FakeNativeWindows::is_topmost(QWidget* window) {
    calls.push_back("read " + name_of(window));
    if (fail_read) throw std::runtime_error("handle inválido");
    if (no_read_back) return std::nullopt;
    const auto it = topmost.find(window);
    // A window never set reads as not topmost, which differs from no answer at all.
    return it == topmost.end() ? false : it->second;
}

std::optional<NativeStyleReadout> FakeNativeWindows::read_styles(std::uint64_t) {
    if (fail_styles) throw std::runtime_error("GetLayeredWindowAttributes no disponible");
    if (system_ != WindowSystem::Windows) return std::nullopt;
    return styles;
}

}  // namespace stelvane
