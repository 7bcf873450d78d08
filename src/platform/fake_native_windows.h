#pragma once
// Test stand-in for the native window calls: plays a chosen system, records
// every call in order, and can be told to fail, to ignore topmost changes
// (the change "succeeds" but the read-back keeps the old state) or to give no
// read-back at all.
#include <map>
#include <string>
#include <vector>

#include "platform/native_windows.h"

namespace stelvane {

class FakeNativeWindows final : public NativeWindows {
public:
    explicit FakeNativeWindows(WindowSystem system = WindowSystem::Windows) : system_(system) {}

    WindowSystem system() const override { return system_; }
    bool has_stacking() const override { return system_ == WindowSystem::Windows || system_ == WindowSystem::X11; }
    bool set_mouse_transparent(QWidget* window, bool transparent) override;
    void set_topmost(QWidget* window, bool topmost) override;
    std::optional<bool> is_topmost(QWidget* window) override;
    std::optional<NativeStyleReadout> read_styles(std::uint64_t handle) override;
    std::optional<QPoint> pointer_in_window(QWidget*) override { return pointer; }

    // "topmost <name> 1", "transparent <name> 0", "read <name>"; names from name_of.
    std::vector<std::string> calls;
    std::map<const QWidget*, std::string> names;
    std::map<const QWidget*, bool> topmost;
    std::map<const QWidget*, bool> transparent;
    int ignore_topmost_changes = 0;  // the next N changes are silently dropped
    bool fail_topmost = false;
    bool fail_read = false;
    bool fail_transparent = false;
    bool no_read_back = false;
    std::optional<NativeStyleReadout> styles;
    bool fail_styles = false;
    std::optional<QPoint> pointer;  // the window system's answer of where the pointer is in a window

private:
    std::string name_of(const QWidget* window) const;
    WindowSystem system_;
};

}  // namespace stelvane
