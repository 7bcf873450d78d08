// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// An island overlay deleted while its chat panel window is on screen, as the
// program does when Ctrl+C ends its loop: the panel's window closes during
// the overlay's destruction, and whatever that close runs (the glass filter,
// the host's re-sync) must still find the overlay's members and the host.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "island/hosts/chat_widget_host.h"
#include "island/island_null_hosts.h"
#include "island_queue_fixture.h"
#include "macos/chat_glass_sync.h"

namespace stelvane {

namespace island_test {
namespace {

// The end of a subsystem that only the overlay holds marks the moment its
// members go.
class MembersSentinel final : public NullVibrancy {
public:
    explicit MembersSentinel(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
    ~MembersSentinel() override { *gone_ = true; }

private:
    std::shared_ptr<bool> gone_;
};

// Each call notes whether the overlay's members were already gone.
class RecordingGlass final : public ChatGlass {
public:
    RecordingGlass(std::shared_ptr<bool> gone, std::shared_ptr<std::vector<bool>> calls)
        : gone_(std::move(gone)), calls_(std::move(calls)) {}
    void set_rect(int, int, int, int, double, double, const std::string&) override { calls_->push_back(*gone_); }
    void remove() override { calls_->push_back(*gone_); }

private:
    std::shared_ptr<bool> gone_;
    std::shared_ptr<std::vector<bool>> calls_;
};

// Like the program's panel: its window is a top-level child of the overlay.
class ChildWindowPanel final : public ChatWidgetPanel {
public:
    explicit ChildWindowPanel(QWidget& overlay) : window_(new QWidget(&overlay, Qt::Tool)) {
        window_->resize(320, 480);
    }
    QWidget* panel_window() override { return window_; }
    void push_event(const std::string&, const Json&) override {}
    void update_settings(const Json&, bool) override {}
    bool update_chat_settings(const Json&) override { return true; }
    void show_panel() override { window_->show(); }
    void shutdown() override {
        if (window_) window_->deleteLater();
    }

private:
    QPointer<QWidget> window_;
};

struct Teardown {
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    std::shared_ptr<std::vector<bool>> calls = std::make_shared<std::vector<bool>>();
    std::vector<std::unique_ptr<ChildWindowPanel>> panels;
};

class OverlayTeardownTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("APPDATA", folder_.file("roaming"));
        env_.set("LOCALAPPDATA", folder_.file("local"));
    }

    // A signed-in overlay whose chat panel is out, its page loaded.
    TransparentOverlay* open_overlay(const std::shared_ptr<ChatWidgetHost>& host) {
        host->set_glass_factory([t = &t_](QWidget*, bool) -> std::unique_ptr<ChatGlass> {
            return std::make_unique<RecordingGlass>(t->gone, t->calls);
        });
        OverlaySubsystems subsystems;
        subsystems.controller = std::make_shared<RecordingController>();
        subsystems.chat = host;
        subsystems.vibrancy = std::make_shared<MembersSentinel>(t_.gone);
        auto* overlay = new TransparentOverlay(false, test_environment(folder_.path()), subsystems);
        overlay->show();
        EXPECT_TRUE(wait_until([&] { return overlay->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        Json settings = overlay->chat_widget_settings();
        settings["enabled"] = true;
        overlay->set_chat_widget_settings(settings);
        host->show_chat_widget(*overlay);
        return overlay;
    }

    std::shared_ptr<ChatWidgetHost> make_host() {
        return std::make_shared<ChatWidgetHost>([t = &t_](IslandHostsHost& overlay, const std::string&, const Json&,
                                                          ChatWidgetCallbacks) -> ChatWidgetPanel* {
            t->panels.push_back(std::make_unique<ChildWindowPanel>(overlay.island_window()));
            return t->panels.back().get();
        });
    }

    EnvGuard env_;
    TempDir folder_;
    Teardown t_;
};

TEST_F(OverlayTeardownTest, APanelWindowClosingWhileTheIslandIsDeletedFindsTheIslandWhole) {
    // The host outlives the overlay here (as a test or a second owner may keep it).
    std::shared_ptr<ChatWidgetHost> host = make_host();
    TransparentOverlay* overlay = open_overlay(host);
    ASSERT_EQ(t_.panels.size(), 1u);
    QPointer<QWidget> window = t_.panels.back()->panel_window();
    ASSERT_TRUE(wait_until([&] { return window && window->isVisible(); }, 10000));
    t_.calls->clear();

    delete overlay;

    EXPECT_TRUE(*t_.gone);
    EXPECT_TRUE(window.isNull());
    for (std::size_t i = 0; i < t_.calls->size(); ++i)
        EXPECT_FALSE((*t_.calls)[i]) << "glass call " << i << " ran after the overlay's members were gone";
}

TEST_F(OverlayTeardownTest, TheGlassFilterEndsWithThePanelAndWithItsHost) {
    std::shared_ptr<ChatWidgetHost> host = make_host();
    TransparentOverlay* overlay = open_overlay(host);
    const auto filters = [&] { return overlay->findChildren<ChatGlassSync*>().size(); };
    ASSERT_EQ(filters(), 1u);
    // A panel shut down leaves no filter behind on its closing window.
    host->_shutdown_chat_widget(*overlay);
    EXPECT_EQ(filters(), 0u);
    host->show_chat_widget(*overlay);
    ASSERT_EQ(t_.panels.size(), 2u);
    ASSERT_EQ(filters(), 1u);
    delete overlay;
    EXPECT_TRUE(*t_.gone);
}

TEST_F(OverlayTeardownTest, TheProgramsOwnHoldOnlyTheIslandHoldsTheHost) {
    // As in the program: the overlay's subsystems are the host's only owner.
    TransparentOverlay* overlay = open_overlay(make_host());
    ASSERT_EQ(t_.panels.size(), 1u);
    QPointer<QWidget> window = t_.panels.back()->panel_window();
    ASSERT_TRUE(wait_until([&] { return window && window->isVisible(); }, 10000));
    t_.calls->clear();

    delete overlay;

    EXPECT_TRUE(*t_.gone);
    EXPECT_TRUE(window.isNull());
    for (std::size_t i = 0; i < t_.calls->size(); ++i)
        EXPECT_FALSE((*t_.calls)[i]) << "glass call " << i << " ran after the overlay's members were gone";
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
