/*
 * Keeps one replaceable PanelWindowNative for the whole process and falls back to a do-nothing
 * object while none is installed.
 */
#include "platform/panel_window_native.h"

namespace stelvane {

namespace {

class NullPanelWindowNative final : public PanelWindowNative {
public:
    bool available() const override { return false; }
    void* native_window(QWidget*) override { return nullptr; }
    void apply_overlay_config(void*) override {}
    void make_key_window(void*) override {}
};

std::shared_ptr<PanelWindowNative>& installed() {
    static std::shared_ptr<PanelWindowNative> instance;
    return instance;
}

}  // namespace

PanelWindowNative& panel_window_native() {
    static NullPanelWindowNative null_instance;
    const std::shared_ptr<PanelWindowNative>& current = installed();
    return current ? *current : null_instance;
}

// A reference taken earlier dangles once the replaced instance loses its last owner, so callers
// should fetch it anew for each use.
void set_panel_window_native(std::shared_ptr<PanelWindowNative> instance) {
    installed() = std::move(instance);
}

}  // namespace stelvane
