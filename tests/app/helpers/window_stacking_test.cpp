/*
 * Checks when an overlay has to make way for popups, and how a window is moved into and out of the
 * topmost band. The decision depends only on the popup states passed in, so it is tested with
 * plain tables. The window functions go through a globally installed native layer, for which the
 * fixture puts in a fake that records its calls in order and can be told to fail.
 */
#include "app/helpers/window_stacking.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "base/log_capture.h"
#include "platform/fake_native_windows.h"

namespace stelvane {

namespace {

TEST(ShouldLowerOverlay, OnePopupTable) {
    struct Row {
        bool visible, minimised, active, lower;
    };
    // All eight combinations of the three flags: only a popup that is visible, not minimised and
    // active lowers the overlay.
    const Row rows[] = {
        {false, false, false, false}, {false, false, true, false}, {false, true, false, false},
        {false, true, true, false},   {true, false, false, false}, {true, false, true, true},
        {true, true, false, false},   {true, true, true, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(should_lower_overlay({{r.visible, r.minimised, r.active}}), r.lower)
            << r.visible << r.minimised << r.active;
    }
}

TEST(ShouldLowerOverlay, AnyActivePopupLowers) {
    EXPECT_FALSE(should_lower_overlay({}));
    EXPECT_TRUE(should_lower_overlay({{true, false, false}, {true, false, true}}));
    EXPECT_FALSE(should_lower_overlay({{true, false, false}, {true, true, false}}));
}

class StackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_native_windows(fake_);
        // The name under which this window appears in the recorded calls, as in "topmost island
        // 1".
        fake_->names[&window_] = "island";
        window_.resize(40, 40);
    }
    // The native layer is global, so the fake is taken out again before the next test.
    void TearDown() override { set_native_windows(nullptr); }

    std::shared_ptr<FakeNativeWindows> fake_ = std::make_shared<FakeNativeWindows>(WindowSystem::Windows);
    QWidget window_;
};

TEST_F(StackingTest, HiddenNullAndSystemsWithoutABandDoNothing) {
    LogCapture logs;
    EXPECT_FALSE(set_window_topmost(nullptr, true, "island overlay"));
    EXPECT_FALSE(set_window_topmost(&window_, true, "island overlay"));  // hidden
    EXPECT_EQ(is_window_topmost(nullptr), std::nullopt);
    EXPECT_EQ(is_window_topmost(&window_), std::nullopt);
    window_.show();
    // The window is visible by now, so only the kind of system can be the reason for the refusal.
    set_native_windows(std::make_shared<FakeNativeWindows>(WindowSystem::Other));
    EXPECT_FALSE(set_window_topmost(&window_, true, "island overlay"));
    EXPECT_EQ(is_window_topmost(&window_), std::nullopt);
    EXPECT_TRUE(fake_->calls.empty());
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

TEST_F(StackingTest, ChangeAndReadBack) {
    window_.show();
    EXPECT_TRUE(set_window_topmost(&window_, true, "island overlay"));
    EXPECT_EQ(is_window_topmost(&window_), std::optional<bool>(true));
    EXPECT_TRUE(set_window_topmost(&window_, false, "island overlay"));
    EXPECT_EQ(is_window_topmost(&window_), std::optional<bool>(false));
    EXPECT_EQ(fake_->calls,
              (std::vector<std::string>{"topmost island 1", "read island", "topmost island 0", "read island"}));
}

TEST_F(StackingTest, FailuresAreLoggedAndAnsweredNeutrally) {
    window_.show();
    LogCapture logs;
    fake_->fail_topmost = true;
    EXPECT_FALSE(set_window_topmost(&window_, true, "chat widget"));
    EXPECT_TRUE(
        logs.contains(LogLevel::Warning, "[STACKING] chat widget: no se pudo cambiar el z-order: acceso denegado"))
        << logs.dump();
    fake_->fail_read = true;
    // A failed read gives no value rather than false, which would claim that the window is not
    // topmost.
    EXPECT_EQ(is_window_topmost(&window_), std::nullopt);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[STACKING] no se pudo leer el z-order: handle inválido"))
        << logs.dump();
}

}  // namespace

}  // namespace stelvane
