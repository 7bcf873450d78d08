// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 300
// The island page's renderer killed again and again: the page always comes
// back, after waits that grow with the ends of the last five minutes (run
// scaled down), says that it came back, and shows at once what it showed
// before: its state and its figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "island/island_queue_fixture.h"
#include "island/page/island_render_recovery.h"

namespace stelvane {

namespace island_test {
namespace {

TEST(IslandRenderRecovery, TheWaitGrowsWithTheEndsOfTheLastFiveMinutes) {
    struct Case {
        std::int64_t at_s;
        int wait_s;
        int ends;
    };
    const Case cases[] = {
        {0, 1, 1},
        {10, 5, 2},
        {20, 30, 3},
        {60, 60, 4},
        {130, 60, 5},
        {200, 60, 6},
        // Five quiet minutes after the last end: the oldest have left the window.
        {500, 5, 2},
        {900, 1, 1},
        {901, 5, 2},
    };
    IslandRenderRecovery recovery;
    EXPECT_FALSE(recovery.take_recovered());
    for (const Case& c : cases) {
        EXPECT_EQ(recovery.on_terminated(c.at_s * 1000), c.wait_s) << c.at_s;
        EXPECT_EQ(recovery.ends_in_window(), c.ends) << c.at_s;
    }
    EXPECT_EQ(recovery.take_recovered(), std::optional<int>(2));
    EXPECT_FALSE(recovery.take_recovered());
}

// A renderer end followed by a load is a crash the reload mends; an end
// whose reload ends again before any page loads is an engine that cannot
// start renderers (its zygote gone), which only a new run mends.
TEST(IslandRenderRecovery, AReloadThatEndsBeforeItsPageLoadsMeansTheEngineCannotStartRenderers) {
    struct Case {
        const char* steps;  // 'e' a renderer end, 'l' a page loaded
        bool cannot_start;
    };
    const Case cases[] = {
        {"", false},    {"e", false},    {"el", false},  {"ee", true},
        {"eel", false}, {"elel", false}, {"elee", true}, {"eleel", false},
    };
    for (const Case& c : cases) {
        IslandRenderRecovery recovery;
        std::int64_t now = 0;
        for (const char* step = c.steps; *step; ++step) {
            now += 1000;
            if (*step == 'e') {
                recovery.on_terminated(now);
            } else {
                recovery.take_recovered();
            }
        }
        EXPECT_EQ(recovery.engine_cannot_start(), c.cannot_start) << '"' << c.steps << '"';
    }
}

class IslandRenderRecoveryTest : public ::testing::Test {
protected:
    static constexpr double kScale = 0.002;  // real seconds per second of the reload waits

    void SetUp() override {
        env_.set("APPDATA", folder_.file("roaming"));
        env_.set("LOCALAPPDATA", folder_.file("local"));
        OverlaySubsystems subsystems;
        subsystems.controller = controller_;
        OverlayEnvironment env = test_environment(folder_.path());
        env.render_reload_scale = kScale;
        overlay_ = std::make_unique<TransparentOverlay>(false, env, subsystems);
        install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([&] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
    }
    void TearDown() override { overlay_.reset(); }

    QWebEnginePage* page() const { return overlay_->island_web_page(); }
    Json shown() const {
        return js_json(page(),
                       "[document.getElementById('island').dataset.state,"
                       " document.getElementById('viewer-count').textContent,"
                       " document.getElementById('engagement-value').textContent,"
                       " document.getElementById('island').dataset.recovered || '',"
                       " document.getElementById('toast').textContent]",
                       3000);
    }

    EnvGuard env_;
    TempDir folder_;
    std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
    std::unique_ptr<TransparentOverlay> overlay_;
};

TEST_F(IslandRenderRecoveryTest, TwentyFiveKilledRenderersAndTheIslandIsBackEveryTimeWithItsFigures) {
    NodePeer backend("realtime/server.js");
    ASSERT_GT(backend.wait_listening(), 0);
    std::unique_ptr<SimpleWebSocketClient> client = connected_realtime_client(backend, *overlay_);
    ASSERT_TRUE(client);
    overlay_->set_ws_client(std::move(client));
    overlay_->inject_island_event("set-online");
    overlay_->inject_island_event("set-compact");
    overlay_->inject_island_event("update-stream-params", {{"viewers", 321}});
    overlay_->inject_island_event("update-engagement-params", {{"progressPercentage", 41.5}, {"engagementChange", 2}});
    ASSERT_TRUE(wait_until([&] { return shown()[1] == "321"; }, 15000)) << shown();

    std::vector<int> waits;
    std::atomic<int> loads{0};
    LogCapture logs([&](const CapturedRecord& r) {
        static const std::regex wait_line(R"(recargando la página de la isla en (\d+) s)");
        std::smatch m;
        if (std::regex_search(r.message, m, wait_line)) waits.push_back(std::stoi(m[1]));
        if (r.message == "Island webview cargada correctamente") ++loads;
    });
    constexpr int kKills = 25;
    for (int round = 0; round < kKills; ++round) {
        const qint64 pid = page()->renderProcessPid();
        ASSERT_GT(pid, 0) << round;
        const int loads_before = loads;
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return loads > loads_before; }, 60000)) << "round " << round << logs.dump();
        // The new document says what happened and shows the island as it was, without a word from the backend.
        const Json expected = {"online", "321", "41.5%", std::to_string(round + 1),
                               "La isla se cerró por un fallo y volvió a abrirse"};
        ASSERT_TRUE(wait_until([&] { return shown() == expected; }, 15000)) << "round " << round << " " << shown();
    }
    std::vector<int> expected_waits = {1, 5, 30};
    expected_waits.resize(kKills, 60);
    EXPECT_EQ(waits, expected_waits);
    EXPECT_FALSE(logs.contains_substring("no se recarga"));
}

}  // namespace
}  // namespace island_test

}  // namespace stelvane
