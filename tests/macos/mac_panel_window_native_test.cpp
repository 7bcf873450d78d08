// The chat panel's native macOS window on recorded AppKit calls: the window
// found behind the panel's view, the overlay settings in their order, the
// key window, and nothing at all off macOS.
#include <gtest/gtest.h>

#include <QWidget>

#include "fake_mac_window_ops.h"
#include "macos/mac_panel_window_native.h"

namespace stelvane {
namespace {

TEST(MacPanelWindowNative, ConfiguresThePanelsWindowAndMakesItKey) {
    auto ops = std::make_shared<macos_test::FakeMacWindowOps>();
    EXPECT_EQ(make_mac_panel_window_native(ops, "Linux"), nullptr);
    EXPECT_EQ(make_mac_panel_window_native(nullptr, "Darwin"), nullptr);
    const std::shared_ptr<PanelWindowNative> native = make_mac_panel_window_native(ops, "Darwin");
    ASSERT_TRUE(native);
    EXPECT_TRUE(native->available());

    QWidget panel;
    EXPECT_EQ(native->native_window(&panel), nullptr);  // a view in no window
    macos_test::FakeWindow window;
    window.name = "chat";
    ops->views[panel.winId()] = &window;
    void* found = native->native_window(&panel);
    ASSERT_EQ(found, &window);
    native->apply_overlay_config(found);
    native->make_key_window(found);
    EXPECT_EQ(ops->calls, (std::vector<std::string>{
                              "set_level chat 1000",
                              "set_background_clear chat",
                              "set_opaque chat false",
                              "set_has_shadow chat false",
                              "set_hides_on_deactivate chat false",
                              "set_collection_behavior chat 262481",
                              "order_front_regardless chat",
                              "make_key_and_order_front chat",
                          }));
    ops->appkit = false;
    EXPECT_THROW(native->apply_overlay_config(found), std::runtime_error);
}

}  // namespace
}  // namespace stelvane
