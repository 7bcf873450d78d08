/*
 * Maps a panel's widget to its AppKit window and styles that window as an overlay through a shared
 * MacWindowOps. Callers get the pointer from native_window and pass it to the other two calls. The
 * factory refuses null ops, which is why the methods use ops_ unchecked.
 */
#include "macos/mac_panel_window_native.h"

#include <QWidget>
#include <stdexcept>

#include "app/modules/voice_dictation_platform.h"
#include "macos/island_native_config.h"

namespace stelvane {

namespace {

class MacPanelWindowNative final : public PanelWindowNative {
public:
    explicit MacPanelWindowNative(std::shared_ptr<MacWindowOps> ops) : ops_(std::move(ops)) {}

    bool available() const override { return true; }
    void* native_window(QWidget* widget) override {
        if (!widget) return nullptr;
        // On macOS a widget's native id is the address of its AppKit view.
        const WId view = widget->winId();
        // Null both when Qt gives no id and when the view is not in a window yet.
        return view ? ops_->window_of_view(view) : nullptr;
    }
    void apply_overlay_config(void* window) override {
        std::string error;
        // Checked before the setters, so a failed load throws with the window untouched.
        if (!ops_->load_appkit(&error)) throw std::runtime_error(error);
        ops_->set_level(window, MACOS_OVERLAY_WINDOW_LEVEL);
        ops_->set_background_clear(window);
        ops_->set_opaque(window, false);
        ops_->set_has_shadow(window, false);
        ops_->set_hides_on_deactivate(window, false);
        ops_->set_collection_behavior(window, MACOS_ISLAND_COLLECTION_BEHAVIOR);
        // Ordered front last, so it comes forward with its level and transparency already in
        // place.
        ops_->order_front_regardless(window);
    }
    void make_key_window(void* window) override { ops_->make_key_and_order_front(window); }

private:
    std::shared_ptr<MacWindowOps> ops_;
};

}  // namespace

std::shared_ptr<PanelWindowNative> make_mac_panel_window_native(std::shared_ptr<MacWindowOps> ops,
                                                                const std::string& system_name) {
    if (!ops || (system_name.empty() ? platform_system_name() : system_name) != "Darwin") return nullptr;
    return std::make_shared<MacPanelWindowNative>(std::move(ops));
}

}  // namespace stelvane
