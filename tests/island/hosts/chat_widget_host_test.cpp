// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 300
// The chat widget host inside a signed-in island, and the chat panel window
// under Xvfb: events buffered while there is no enabled panel and replayed
// before the language event, confirmed chat modes saved, backend events from
// the Node socket.io 4.8 fake reaching the panel in order; the real panel at
// its edge, collapsed to its ear, its mask on every slide frame, the hover
// poll with an injected clock and pointer, and enable/disable cycles that
// leave nothing behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/localization.h"
#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "app/ui/chat_widget_shape.h"
#include "backend/backend_event_names.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "island/hosts/chat_widget_host.h"
#include "island/island_queue_fixture.h"
#include "net/node_peer.h"
#include "support/captured_output.h"

namespace stelvane {

namespace island_test {
namespace {

std::string py_dumps_of(const Json& settings) {
    PyDumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return py_dumps(settings, options);
}

// What the host hands a panel, as a panel without a window system would see it.
class FakePanel final : public ChatWidgetPanel {
public:
    FakePanel() : window_(new QWidget) {}
    ~FakePanel() override { delete window_; }
    QWidget* panel_window() override { return window_; }
    void push_event(const std::string& event, const Json& payload) override {
        events.push_back(Json::array({event, payload}));
        if (shut) pushed_after_shutdown = true;
    }
    void update_settings(const Json& settings, bool persist) override {
        updates.push_back(settings);
        update_persist.push_back(persist);
        events.push_back(Json::array({"<update_settings>", Json::object()}));
    }
    bool update_chat_settings(const Json& settings) override {
        events.push_back(Json::array({"<update_chat_settings>", settings}));
        return true;
    }
    void show_panel() override { ++shows; }
    void shutdown() override { shut = true; }
    bool has_event_room() const override { return room; }
    void set_event_room_listener(std::function<void()> listener) override { room_listener = std::move(listener); }

    std::vector<Json> events;
    std::vector<Json> updates;
    std::vector<bool> update_persist;
    int shows = 0;
    bool shut = false;
    bool room = true;
    std::function<void()> room_listener;
    bool pushed_after_shutdown = false;

private:
    QWidget* window_;
};

struct Panels {
    bool real = false;  // build the program's window instead of a fake
    std::vector<std::unique_ptr<FakePanel>> fakes;
    int built = 0;
};
Panels* panels = nullptr;

class ChatWidgetHostTest : public IslandOverlayTest {
public:
    static void SetUpTestSuite() {
        panels = new Panels;
        host_ =
            std::make_shared<ChatWidgetHost>([](IslandHostsHost& overlay, const std::string& url, const Json& settings,
                                                ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
                ++panels->built;
                if (panels->real)
                    return new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay.island_window());
                panels->fakes.push_back(std::make_unique<FakePanel>());
                return panels->fakes.back().get();
            });
        stelvane::OverlaySubsystems subsystems;
        subsystems.chat = host_;
        build_overlay(subsystems);
    }
    static void TearDownTestSuite() {
        IslandOverlayTest::TearDownTestSuite();
        host_.reset();
        delete panels;
        panels = nullptr;
    }
    void SetUp() override {
        IslandOverlayTest::SetUp();
        host()._shutdown_chat_widget(*overlay_);
        process_events_for(50);
        Json settings = overlay_->chat_widget_settings();
        settings["enabled"] = false;
        overlay_->set_chat_widget_settings(settings);
        panels->real = false;
        drain_buffer();
    }
    static ChatWidgetHost& host() { return *host_; }
    static FakePanel* last_fake() { return panels->fakes.empty() ? nullptr : panels->fakes.back().get(); }
    static std::string config_file() { return chat_widget_config_path(folder_->path()); }
    // Empties the host's buffer through a throw-away panel.
    static void drain_buffer() {
        if (host()._chat_widget_event_buffer().empty()) return;
        host().set_chat_widget_enabled(*overlay_, true);
        host().set_chat_widget_enabled(*overlay_, false);
    }

    static inline std::shared_ptr<ChatWidgetHost> host_;
};

TEST_F(ChatWidgetHostTest, WhileThePanelsRoadIsFullEventsWaitInOrderAndFollowWhenItTookSome) {
    host().set_chat_widget_enabled(*overlay_, true);
    FakePanel* panel = last_fake();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->room_listener);
    const auto tail = [panel](std::size_t from) {
        std::vector<std::string> names;
        for (std::size_t k = from; k < panel->events.size(); ++k) names.push_back(panel->events[k][0]);
        return names;
    };
    std::size_t from = panel->events.size();
    panel->room = false;
    for (int i = 0; i < 5; ++i) host().inject_chat_widget_event(*overlay_, "e" + std::to_string(i), {{"i", i}});
    EXPECT_EQ(tail(from), std::vector<std::string>{});
    EXPECT_EQ(host()._held_chat_widget_events(), 5u);
    // Room again: a new event still goes behind the held ones, which go when the panel says so.
    panel->room = true;
    host().inject_chat_widget_event(*overlay_, "e5", {{"i", 5}});
    EXPECT_EQ(tail(from), std::vector<std::string>{});
    panel->room_listener();
    EXPECT_EQ(tail(from), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(panel->events[from + 3][1], Json({{"i", 3}}));
    EXPECT_EQ(host()._held_chat_widget_events(), 0u);
    from = panel->events.size();
    host().inject_chat_widget_event(*overlay_, "e6", {{"i", 6}});
    EXPECT_EQ(tail(from), std::vector<std::string>{"e6"});

    // The host's own bound: the newest are kept, each overflow logged.
    LogCapture logs;
    panel->room = false;
    const std::size_t total = ChatWidgetHost::HELD_EVENTS_MAX + 3;
    for (std::size_t i = 0; i < total; ++i) host().inject_chat_widget_event(*overlay_, "h" + std::to_string(i), {});
    EXPECT_EQ(host()._held_chat_widget_events(), ChatWidgetHost::HELD_EVENTS_MAX);
    EXPECT_EQ(count_logs_where(logs,
                               [](const CapturedRecord& r) {
                                   return r.level == LogLevel::Warning &&
                                          r.message == "[CHAT_WIDGET] Eventos retenidos truncados por exceso";
                               }),
              3u);
    // A panel that closes leaves the newest of them to the next one.
    host().set_chat_widget_enabled(*overlay_, false);
    EXPECT_FALSE(panel->room_listener);
    EXPECT_EQ(host()._held_chat_widget_events(), 0u);
    ASSERT_EQ(host()._chat_widget_event_buffer().size(), ChatWidgetHost::EVENT_BUFFER_SIZE);
    EXPECT_EQ(host()._chat_widget_event_buffer().back().first, "h" + std::to_string(total - 1));
    EXPECT_EQ(host()._chat_widget_event_buffer().front().first,
              "h" + std::to_string(total - ChatWidgetHost::EVENT_BUFFER_SIZE));
}

TEST_F(ChatWidgetHostTest, ARaidThatLandsInOneTurnReachesTheRealPageWholeAndInOrder) {
    panels->real = true;
    host().set_chat_widget_enabled(*overlay_, true);
    auto* panel = dynamic_cast<ChatWidgetOverlay*>(host().chat_widget());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wait_until([&] { return panel->native_ready(); }, 30000));
    const auto idle = [&] {
        return host()._held_chat_widget_events() == 0 && !panel->delivery().in_flight() &&
               panel->delivery().queued_count() == 0;
    };
    ASSERT_TRUE(wait_until(idle, 15000));
    js(panel->page(), "document.getElementById('feed').textContent='';");
    const auto chat = [](int i) {
        return Json{{"messageId", "raid-" + std::to_string(i)},
                    {"user", {{"id", "u" + std::to_string(i % 9)}, {"login", "raider" + std::to_string(i % 9)}}},
                    {"text", "raid " + std::to_string(i)}};
    };
    LogCapture logs;
    // The whole raid lands in one turn of the event loop, more than the queue's bound.
    for (int i = 0; i < 500; ++i) host().inject_chat_widget_event(*overlay_, "twitch:chat:message", chat(i));
    EXPECT_LE(panel->delivery().queued_count(), ChatWidgetDelivery::ROOM_BELOW);
    EXPECT_GT(host()._held_chat_widget_events(), 0u);
    ASSERT_TRUE(wait_until(idle, 60000));
    // The last script's receive calls run in a later task of the page.
    const QString rows = "Array.from(document.querySelectorAll('#feed .row.chat-row')).map(r => r.dataset.messageId)";
    ASSERT_TRUE(wait_until([&] { return js_json(panel->page(), rows).size() == 500; }, 10000))
        << js_json(panel->page(), rows).size();
    EXPECT_FALSE(logs.contains_substring("[CHAT_WIDGET] Cola JS truncada"));
    Json expected = Json::array();
    for (int i = 0; i < 500; ++i) expected.push_back("raid-" + std::to_string(i));
    EXPECT_EQ(js_json(panel->page(), rows), expected);
    EXPECT_EQ(js_json(panel->page(),
                      "document.querySelector('#feed .row[data-message-id=\"raid-499\"] .message').textContent"),
              "raid 499");
}

TEST_F(ChatWidgetHostTest, EventsWaitForAPanelAndAreReplayedBeforeTheLanguage) {
    for (int i = 0; i < 310; ++i) host().inject_chat_widget_event(*overlay_, "e" + std::to_string(i), {{"i", i}});
    ASSERT_EQ(host()._chat_widget_event_buffer().size(), 300u);
    EXPECT_EQ(host()._chat_widget_event_buffer().front().first, "e10");
    EXPECT_EQ(host().chat_widget(), nullptr);

    const int built = panels->built;
    host().set_chat_widget_enabled(*overlay_, true);
    ASSERT_EQ(panels->built, built + 1);
    FakePanel* panel = last_fake();
    ASSERT_EQ(panel->events.size(), 301u);
    EXPECT_EQ(panel->events[0], Json::array({"e10", {{"i", 10}}}));
    EXPECT_EQ(panel->events[299], Json::array({"e309", {{"i", 309}}}));
    EXPECT_EQ(panel->events[300][0], "set-language");
    EXPECT_EQ(panel->shows, 1);
    EXPECT_TRUE(host()._chat_widget_event_buffer().empty());
    EXPECT_NE(read_file(config_file())->find("\"enabled\": true"), std::string::npos);

    // Enabling again shows the same panel; nothing is built or replayed twice.
    host().set_chat_widget_enabled(*overlay_, true);
    EXPECT_EQ(panels->built, built + 1);
    EXPECT_EQ(panel->shows, 2);
    EXPECT_EQ(panel->events.size(), 301u);
    // With the panel enabled, events go straight to it.
    host().inject_chat_widget_event(*overlay_, "twitch:chat:message", {{"id", "m1"}});
    EXPECT_EQ(panel->events.back(), Json::array({"twitch:chat:message", {{"id", "m1"}}}));
    EXPECT_TRUE(host()._chat_widget_event_buffer().empty());
    // The language is pushed again after 1200 ms.
    ASSERT_TRUE(wait_until([&] { return panel->events.back()[0] == "set-language"; }, 5000));

    // Disabled: shut down, and what follows is buffered for the next panel,
    // whose late language push never reaches the old one.
    host().set_chat_widget_enabled(*overlay_, false);
    EXPECT_TRUE(panel->shut);
    EXPECT_EQ(host().chat_widget(), nullptr);
    host().inject_chat_widget_event(*overlay_, "twitch:chat:message", {{"id", "m2"}});
    EXPECT_EQ(host()._chat_widget_event_buffer().size(), 1u);
    host().set_chat_widget_enabled(*overlay_, true);
    host().set_chat_widget_enabled(*overlay_, false);
    process_events_for(1500);
    EXPECT_FALSE(last_fake()->pushed_after_shutdown);
    EXPECT_EQ(last_fake()->events.front(), Json::array({"twitch:chat:message", {{"id", "m2"}}}));
    EXPECT_NE(read_file(config_file())->find("\"enabled\": false"), std::string::npos);
}

TEST_F(ChatWidgetHostTest, TheLateLanguagePushNeverUndoesALanguageChosenAfterThePanelOpened) {
    // The choice is persisted: keep it out of the program's folder.
    const TempDir config;
    set_config_path_provider([file = config.file("widget_config.json")] { return file; });
    host().set_chat_widget_enabled(*overlay_, true);
    FakePanel* panel = last_fake();
    auto languages = [&] {
        std::vector<Json> found;
        for (const Json& e : panel->events)
            if (e[0] == "set-language") found.push_back(e[1]["language"]);
        return found;
    };
    ASSERT_EQ(languages().size(), 1u);
    const std::string opened = languages()[0].get<std::string>();
    const std::string chosen = opened == "es" ? "en" : "es";
    // The streamer switches the language before the panel's late push is due.
    overlay_->apply_ui_language(Json(chosen));
    ASSERT_EQ(languages().size(), 2u);
    ASSERT_TRUE(wait_until([&] { return languages().size() == 3; }, 5000));
    EXPECT_EQ(languages(), (std::vector<Json>{opened, chosen, chosen}));
    overlay_->apply_ui_language(Json(opened));
    set_config_path_provider({});
}

TEST_F(ChatWidgetHostTest, ConfirmedChatModesAreSavedAndThePanelUpdatedFirst) {
    host().set_chat_widget_enabled(*overlay_, true);
    FakePanel* panel = last_fake();
    panel->events.clear();
    host().inject_chat_widget_event(*overlay_, "twitch:chat:settings:ack",
                                    {{"slowMode", true}, {"slowModeWaitTime", 30}, {"title", "x"}});
    const std::string saved = *read_file(config_file());
    EXPECT_EQ(saved, py_dumps_of(Json{{"chatWidget", overlay_->chat_widget_settings()}}));
    EXPECT_NE(saved.find("\"slowMode\": true"), std::string::npos);
    EXPECT_NE(saved.find("\"slowModeWaitTime\": 30"), std::string::npos);
    ASSERT_EQ(panel->events.size(), 2u);
    EXPECT_EQ(panel->events[0][0], "<update_settings>");
    EXPECT_EQ(panel->update_persist.back(), false);
    EXPECT_EQ(panel->updates.back().value("slowModeWaitTime", 0), 30);
    EXPECT_EQ(panel->events[1][0], "twitch:chat:settings:ack");

    // Without a chat-mode key, or with a payload that is no object, nothing is written.
    ASSERT_TRUE(write_file_atomic(config_file(), "marker"));
    host().inject_chat_widget_event(*overlay_, "twitch:chat:settings:current", {{"title", "x"}});
    host().inject_chat_widget_event(*overlay_, "twitch:chat:settings:current", Json::array({1}));
    EXPECT_EQ(*read_file(config_file()), "marker");
    EXPECT_EQ(panel->events.size(), 4u);

    // While disabled the confirmed modes are still kept, and the event buffered.
    host().set_chat_widget_enabled(*overlay_, false);
    host().inject_chat_widget_event(*overlay_, "twitch:chat:settings:current", {{"emoteMode", true}});
    EXPECT_NE(read_file(config_file())->find("\"emoteMode\": true"), std::string::npos);
    EXPECT_EQ(host()._chat_widget_event_buffer().back().first, "twitch:chat:settings:current");
    // The panel reports its settings with enabled false: the island keeps its own.
    host()._on_chat_widget_settings_changed(*overlay_, {{"enabled", true}, {"pinned", true}});
    EXPECT_EQ(overlay_->chat_widget_settings()["enabled"], false);
    EXPECT_EQ(overlay_->chat_widget_settings()["pinned"], true);
}

TEST_F(ChatWidgetHostTest, BackendChatEventsReachThePanelInOrder) {
    NodePeer backend("realtime/server.js");
    ASSERT_GT(backend.wait_listening(), 0);
    auto client = connected_realtime_client(backend, *overlay_);
    ASSERT_TRUE(client);
    overlay_->set_ws_client(std::move(client));
    ASSERT_TRUE(wait_until(
        [&] { return backend.count([](const Json& j) { return j.value("event", "") == "twitch:chat:connect"; }) == 1; },
        10000));

    // Disabled first: the backend's events wait in the buffer...
    std::vector<Json> expected;
    int n = 0;
    for (const char* event : CHAT_RELAY_EVENTS) {
        const Json payload = {{"n", n++}};
        backend.command({{"cmd", "emit"}, {"event", event}, {"args", Json::array({payload})}});
        expected.push_back(Json::array({event, payload}));
    }
    ASSERT_TRUE(wait_until([&] { return host()._chat_widget_event_buffer().size() >= expected.size(); }, 15000));
    // ...and are replayed into the panel when it is enabled, then the language;
    // enabling while connected asks for the feed again.
    host().set_chat_widget_enabled(*overlay_, true);
    FakePanel* panel = last_fake();
    std::vector<Json> replayed(panel->events.begin(), panel->events.begin() + static_cast<long>(expected.size()));
    EXPECT_EQ(Json(replayed), Json(expected));
    EXPECT_EQ(panel->events[expected.size()][0], "set-language");
    ASSERT_TRUE(wait_until(
        [&] { return backend.count([](const Json& j) { return j.value("event", "") == "twitch:chat:connect"; }) == 2; },
        10000));

    // Enabled: straight to the panel, in order, the producer's events too.
    panel->events.clear();
    std::vector<Json> live;
    for (int i = 0; i < 20; ++i) {
        const char* event = i % 2 ? "twitch:chat:message" : "conversation:assistant:message";
        backend.command({{"cmd", "emit"}, {"event", event}, {"args", Json::array({{{"i", i}}})}});
        live.push_back(Json::array({event, {{"i", i}}}));
    }
    ASSERT_TRUE(wait_until(
        [&] {
            std::size_t count = 0;
            for (const Json& e : panel->events) count += e[0] != "set-language" ? 1 : 0;
            return count >= live.size();
        },
        15000));
    std::vector<Json> got;
    for (const Json& e : panel->events)
        if (e[0] != "set-language") got.push_back(e);
    EXPECT_EQ(Json(got), Json(live));
    overlay_->set_ws_client(nullptr);
}

TEST_F(ChatWidgetHostTest, TheRealPanelRestsAtItsEarSlidesOutAndHidesAfterItsDelay) {
    panels->real = true;
    Json settings = overlay_->chat_widget_settings();
    settings["anchorSide"] = "right";
    settings["pinned"] = false;
    settings["screenName"] = "";
    overlay_->set_chat_widget_settings(settings);
    host().set_chat_widget_enabled(*overlay_, true);
    auto* panel = dynamic_cast<ChatWidgetOverlay*>(host().chat_widget());
    ASSERT_NE(panel, nullptr);
    // The screenshots below show the shipped page, not a window still waiting for it.
    ASSERT_TRUE(wait_until([&] { return panel->native_ready(); }, 30000));
    double clock = 1000.0;
    QPoint pointer(0, 0);
    panel->set_clock([&] { return clock; });
    panel->set_pointer_source([&] { return pointer; });
    // Every frame of every slide: the mask is the region of the content's offset.
    int frames = 0;
    int mismatches = 0;
    QObject::connect(panel->animation(), &QPropertyAnimation::valueChanged, panel, [&] {
        ++frames;
        const QRegion want = chat_widget_mask(panel->width(), panel->height(), panel->anchor_side() == "left",
                                              panel->content_host()->x(), panel->hidden());
        if (panel->mask() != want) ++mismatches;
    });
    auto settled = [&] { return panel->animation()->state() != QAbstractAnimation::Running; };

    ASSERT_TRUE(wait_until(settled, 3000));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect a = screen->availableGeometry();
    EXPECT_FALSE(panel->hidden());
    EXPECT_EQ(panel->geometry(), QRect(a.right() - 411, a.top() + 20, 412, std::min(780, a.height() - 20)));
    EXPECT_EQ(panel->content_host()->pos(), QPoint(0, 0));
    EXPECT_EQ(panel->mask(), chat_widget_mask(panel->width(), panel->height(), false, 0, false));

    // A reveal arms the delay; with the pointer away it runs out after 8 s.
    pointer = QPoint(a.left() + 10, a.top() + 10);
    panel->reveal("test");
    EXPECT_DOUBLE_EQ(panel->hide_deadline(), clock + 8);
    panel->_poll_hover();
    EXPECT_DOUBLE_EQ(panel->hide_deadline(), clock + 8);
    clock += 7.9;
    panel->_poll_hover();
    EXPECT_FALSE(panel->hidden());
    // Inside, pinned or with the composer focused it stays open.
    pointer = panel->geometry().center();
    panel->_poll_hover();
    EXPECT_EQ(panel->hide_deadline(), 0.0);
    pointer = QPoint(a.left() + 10, a.top() + 10);
    panel->set_composer_focused(true);
    clock += 100;
    panel->_poll_hover();
    EXPECT_FALSE(panel->hidden());
    panel->set_composer_focused(false);
    clock += 8;
    panel->_poll_hover();
    ASSERT_TRUE(panel->hidden());
    ASSERT_TRUE(wait_until(settled, 3000));
    EXPECT_EQ(panel->content_host()->pos(), QPoint(panel->width() - 16, 0));
    EXPECT_EQ(panel->mask(), chat_widget_mask(panel->width(), panel->height(), false, panel->width() - 16, true));
    QDir().mkpath(QString::fromStdString(output_folder()));
    process_events_for(300);
    screen->grabWindow(0).save(QString::fromStdString(output_folder() + "/chat-ear-right.png"));

    // The ear zone's exact bounds: 22 px inside the edge to 2 beyond, the ear's 86 px high.
    const int ear_top = panel->y() + (panel->height() - 86) / 2;
    struct Probe {
        QPoint at;
        bool reveals;
    };
    const std::vector<Probe> probes = {
        {{a.right() - 23, ear_top + 40}, false}, {{a.right() + 3, ear_top + 40}, false},
        {{a.right() - 10, ear_top - 1}, false},  {{a.right() - 10, ear_top + 87}, false},
        {{a.right() - 22, ear_top}, true},       {{a.right() + 2, ear_top + 86}, true},
    };
    for (const Probe& p : probes) {
        pointer = p.at;
        panel->_poll_hover();
        EXPECT_EQ(!panel->hidden(), p.reveals) << p.at.x() << "," << p.at.y();
        if (!panel->hidden()) {
            ASSERT_TRUE(wait_until(settled, 3000));
            process_events_for(200);
            screen->grabWindow(0).save(QString::fromStdString(output_folder() + "/chat-revealed.png"));
            panel->conceal("test");
            ASSERT_TRUE(wait_until(settled, 3000));
        }
    }

    // A reveal during a conceal turns back from where the content is. The
    // slides are lengthened here so a busy machine's stalled event loop
    // cannot carry one to its end before the test looks at it half-way.
    pointer = QPoint(a.left() + 10, a.top() + 10);
    panel->reveal("test");
    ASSERT_TRUE(wait_until(settled, 3000));
    const int slide_ms = panel->animation()->duration();
    panel->animation()->setDuration(4000);
    auto under_way = [&] { return panel->content_host()->pos() != panel->animation()->startValue().toPoint(); };
    panel->conceal("test");
    ASSERT_TRUE(wait_until(under_way, 3000));
    const QPoint midway = panel->content_host()->pos();
    panel->reveal("test");
    EXPECT_EQ(panel->animation()->startValue().toPoint(), midway);
    EXPECT_EQ(panel->animation()->endValue().toPoint(), QPoint(0, 0));
    ASSERT_TRUE(wait_until(settled, 6000));

    // A slide stopped half-way is settled by the next poll.
    LogCapture logs;
    panel->conceal("test");
    ASSERT_TRUE(wait_until(under_way, 3000));
    panel->animation()->stop();
    panel->animation()->setDuration(slide_ms);
    ASSERT_NE(panel->content_host()->pos(), QPoint(panel->width() - 16, 0));
    panel->_poll_hover();
    EXPECT_EQ(panel->content_host()->pos(), QPoint(panel->width() - 16, 0));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[CHAT_WIDGET] Slide detenido a mitad de camino: reubicando panel"));
    EXPECT_EQ(panel->mask(), chat_widget_mask(panel->width(), panel->height(), false, panel->width() - 16, true));

    // Pinned: no conceal at all.
    panel->set_pinned(true);
    clock += 1000;
    pointer = QPoint(a.left() + 10, a.top() + 10);
    panel->_poll_hover();
    panel->conceal("test");
    EXPECT_FALSE(panel->hidden());
    panel->set_pinned(false);

    // The left edge.
    panel->update_settings({{"anchorSide", "left"}}, false);
    panel->conceal("test");
    ASSERT_TRUE(wait_until(settled, 3000));
    EXPECT_EQ(panel->x(), a.left());
    EXPECT_EQ(panel->content_host()->pos(), QPoint(-(panel->width() - 16), 0));
    process_events_for(300);
    screen->grabWindow(0).save(QString::fromStdString(output_folder() + "/chat-ear-left.png"));

    EXPECT_GT(frames, 10);
    EXPECT_EQ(mismatches, 0);
    host().set_chat_widget_enabled(*overlay_, false);
}

TEST_F(ChatWidgetHostTest, FiftyEnableDisableCyclesLeaveNoPanelBehind) {
    panels->real = true;
    for (int i = 0; i < 50; ++i) {
        host().set_chat_widget_enabled(*overlay_, true);
        host().set_chat_widget_enabled(*overlay_, false);
    }
    // deleteLater runs only for deferred deletions that reach the event loop itself.
    ASSERT_TRUE(wait_until(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return overlay_->findChildren<ChatWidgetOverlay*>().isEmpty();
        },
        20000));
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) windows += qobject_cast<QWebEngineView*>(w) ? 1 : 0;
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(host().chat_widget(), nullptr);
}

// Last in this file: the host keeps the stream for every later panel.
TEST_F(ChatWidgetHostTest, EveryNewPanelLearnsTheStreamEvenAfterTheBufferOverflowed) {
    host().inject_chat_widget_event(*overlay_, "chat:widget:stream", {{"streamId", "s-live"}});
    for (int i = 0; i < 320; ++i)
        host().inject_chat_widget_event(*overlay_, "twitch:chat:message", {{"id", "m" + std::to_string(i)}});
    ASSERT_EQ(host()._chat_widget_event_buffer().size(), 300u);
    host().set_chat_widget_enabled(*overlay_, true);
    FakePanel* panel = last_fake();
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(panel->events.empty());
    EXPECT_EQ(panel->events.front(), Json::array({"chat:widget:stream", {{"streamId", "s-live"}}}));
    // A later panel gets the stream as it is now.
    host().set_chat_widget_enabled(*overlay_, false);
    host().inject_chat_widget_event(*overlay_, "chat:widget:stream", {{"streamId", ""}});
    host().set_chat_widget_enabled(*overlay_, true);
    ASSERT_NE(last_fake(), panel);
    EXPECT_EQ(last_fake()->events.front(), Json::array({"chat:widget:stream", {{"streamId", ""}}}));
    host().set_chat_widget_enabled(*overlay_, false);
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
