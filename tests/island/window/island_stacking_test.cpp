// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 180
// The island against the program's popups on a private X server with a
// window manager (openbox): it steps behind an active popup and comes back
// on top when the popup closes, is minimised or loses the focus. The
// Windows call chain runs against the fake native calls. The diagnostics
// report is appended to island-diagnostics.log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "app/helpers/window_stacking.h"
#include "island/island_null_hosts.h"
#include "island/island_test_support.h"
#include "island/window/island_diagnostics_report.h"
#include "island/window/island_stacking.h"
#include "island/window/island_window_behaviour.h"
#include "platform/fake_native_windows.h"
#include "support/private_display.h"
#include "support/window_manager.h"

namespace stelvane {

namespace {

const PrivateDisplayRequest island_stacking_display({"1600x900x24"}, true);

// The chat panel as the island sees it: a window whose band changes go
// through the same stacking function, labelled as the panel.
class PanelHost final : public NullChatHost {
public:
    QWidget* panel = nullptr;
    bool set_chat_widget_stack_topmost(IslandHostsHost&, bool topmost) override {
        return set_window_topmost(panel, topmost, "chat widget");
    }
};

class IslandStackingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(island_stacking_display.ok());
        folder_ = new TempDir();
        chat_ = std::make_shared<PanelHost>();
        OverlaySubsystems subsystems;
        subsystems.chat = chat_;
        overlay_ = new TransparentOverlay(false, island_test::test_environment(folder_->path()), subsystems);
        overlay_->show();
        ASSERT_TRUE(
            wait_until([] { return overlay_->page_loaded() && overlay_->windowOpacity() > 0.99; }, PAGE_LOAD_BOUND_MS));
        // The window manager has taken the island into its above layer.
        ASSERT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(true); }, 10000));
    }
    static void TearDownTestSuite() {
        delete overlay_;
        delete folder_;
    }
    void TearDown() override { set_native_windows(nullptr); }

    static QWidget* popup(const char* title) {
        auto* w = new QWidget();
        w->setWindowTitle(title);
        w->setGeometry(500, 100, 600, 400);
        return w;
    }

    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<PanelHost> chat_;
    static inline TransparentOverlay* overlay_ = nullptr;
};

TEST_F(IslandStackingTest, StepsBehindAnActivePopupAndComesBackOnTop) {
    IslandStacking& stacking = island_stacking(*overlay_);
    std::unique_ptr<QWidget> connect(popup("connect"));
    std::unique_ptr<QWidget> other(popup("another application"));
    other->move(200, 500);
    stacking._register_popup_for_island(nullptr);
    EXPECT_EQ(stacking.popup_count(), 0u);
    stacking._register_popup_for_island(connect.get());
    stacking._register_popup_for_island(connect.get());
    EXPECT_EQ(stacking.popup_count(), 1u);

    connect->show();
    connect->activateWindow();
    ASSERT_TRUE(wait_until([&] { return stacking.lowered(); }, 10000));
    EXPECT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(false); }));
    EXPECT_TRUE(wait_until([&] { return stacked_above(*connect, *overlay_); })) << "popup not above the island";

    // The user goes to another window: the island is back on top of both.
    other->show();
    other->activateWindow();
    ASSERT_TRUE(wait_until([&] { return !stacking.lowered(); }, 10000));
    EXPECT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(true); }));
    EXPECT_TRUE(wait_until([&] { return stacked_above(*overlay_, *connect) && stacked_above(*overlay_, *other); }));

    // Back to the popup, then it is minimised.
    connect->activateWindow();
    connect->raise();
    ASSERT_TRUE(wait_until([&] { return stacking.lowered(); }, 10000));
    connect->showMinimized();
    ASSERT_TRUE(wait_until([&] { return !stacking.lowered(); }, 10000));

    // Restored and active again, then closed.
    connect->showNormal();
    connect->activateWindow();
    ASSERT_TRUE(wait_until([&] { return stacking.lowered(); }, 10000));
    // Showing the island while lowered keeps it lowered.
    overlay_->hide();
    overlay_->show();
    process_events_for(300);
    EXPECT_TRUE(stacking.lowered());
    EXPECT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(false); }));
    connect->close();
    ASSERT_TRUE(wait_until([&] { return !stacking.lowered(); }, 10000));
    EXPECT_TRUE(wait_until([] { return is_window_topmost(overlay_) == std::optional<bool>(true); }));

    // A popup destroyed while it holds the island down.
    connect->show();
    connect->activateWindow();
    ASSERT_TRUE(wait_until([&] { return stacking.lowered(); }, 10000));
    connect.reset();
    EXPECT_FALSE(stacking.lowered());
    EXPECT_EQ(stacking.popup_count(), 0u);
}

TEST_F(IslandStackingTest, WindowsChainOrderAndVerifiedReapplication) {
    QWidget panel;
    panel.setGeometry(1300, 300, 200, 300);
    panel.show();
    ASSERT_TRUE(wait_until([&] { return panel.isVisible(); }));
    chat_->panel = &panel;
    // The verifications of the earlier stacking changes run out first (120 + 350 + 800 ms).
    process_events_for(1500);
    auto fake = std::make_shared<FakeNativeWindows>(WindowSystem::Windows);
    fake->names[overlay_] = "island";
    fake->names[&panel] = "chat";
    set_native_windows(fake);
    IslandStacking& stacking = island_stacking(*overlay_);

    stacking.lower_island();
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"topmost chat 0", "topmost island 0"}));
    ASSERT_TRUE(wait_until([&] { return fake->calls.size() >= 3; }, 2000));  // the 120 ms verification reads back
    ASSERT_EQ(fake->calls.size(), 3u) << testing::PrintToString(fake->calls);
    EXPECT_EQ(fake->calls.back(), "read island");
    process_events_for(1400);
    EXPECT_EQ(fake->calls.size(), 3u);  // it held: no more verifications

    fake->calls.clear();
    fake->ignore_topmost_changes = 1000;  // the system drops every change
    stacking.raise_island();
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"topmost chat 0", "topmost island 0", "topmost island 1", "topmost chat 1"}));
    process_events_for(1700);
    // Three verifications, each finding the change lost and making it again.
    const long reads = std::count(fake->calls.begin(), fake->calls.end(), "read island");
    const long promotions = std::count(fake->calls.begin(), fake->calls.end(), "topmost island 1");
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(promotions, 4);
    EXPECT_FALSE(stacking.lowered());
    chat_->panel = nullptr;
}

TEST_F(IslandStackingTest, DiagnosticsReportIsAppendedToItsLog) {
    auto fake = std::make_shared<FakeNativeWindows>(WindowSystem::Windows);
    fake->styles = NativeStyleReadout{0x80000 | 0x20 | 0x8 | 0x80, LayeredWindowAttributes{255, 0, 0x2}, 0x11};
    set_native_windows(fake);
    const QString path = QString::fromStdString(folder_->path()) + "/island-diagnostics.log";
    QFile::remove(path);
    auto log_text = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    // The island's own report 6 s after its page loaded may land in the log
    // among the test's two: the test looks for its own.
    auto reports = [&](const std::string& reason) {
        const std::string text = log_text(), mark = "(motivo: " + reason + ")\n";
        int n = 0;
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    };
    testing::internal::CaptureStdout();
    dump_island_diagnostics(*overlay_, "tray");
    dump_island_diagnostics(*overlay_, "segundo");
    const bool written = wait_until([&] { return reports("tray") > 0 && reports("segundo") > 0; }, 10000);
    // Standard output is taken back before anything is asserted: a failure
    // reported while it is captured would never be seen.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = log_text();
    ASSERT_TRUE(written) << "island-diagnostics.log:\n" << text << "\nstandard output:\n" << out;
    EXPECT_EQ(reports("tray"), 1) << text;
    EXPECT_EQ(reports("segundo"), 1) << text;
    EXPECT_NE(out.find("(motivo: tray)"), std::string::npos);
    const std::string head = std::string(72, '=') + "\nDIAGNÓSTICO ISLAND — ";
    EXPECT_EQ(text.rfind(head, 0), 0u);
    EXPECT_LT(text.find("(motivo: tray)"), text.find("(motivo: segundo)"));
    // What follows is read from the test's first report.
    const std::size_t from = text.rfind(head, text.find("(motivo: tray)\n"));
    const std::string own = text.substr(from, text.find(head, from + 1) - from);
    EXPECT_NE(own.find("\n-- ventana (nativa) --\n  hwnd: "), std::string::npos);
    EXPECT_NE(own.find("  exStyle: 0x000800A8\n  WS_EX_LAYERED: True\n  WS_EX_TRANSPARENT: True\n"), std::string::npos);
    EXPECT_NE(own.find("  displayAffinity: 0x00000011\n"), std::string::npos);
    EXPECT_NE(own.find("\n-- webengine --\n  renderProcessPid: "), std::string::npos);
    EXPECT_NE(own.find("  pageLoaded: True\n"), std::string::npos);
    EXPECT_NE(own.find("  islandRect: ["), std::string::npos) << own;
    EXPECT_NE(own.find("  islandClass: island"), std::string::npos) << own;
    EXPECT_NE(own.find("  opaqueBigElements: []\n"), std::string::npos);
    EXPECT_NE(own.find("  islandLowered: False\n"), std::string::npos);
    EXPECT_NE(own.find("-- lectura --\n  * Click-through ACTIVO"), std::string::npos) << own;
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace

}  // namespace stelvane
