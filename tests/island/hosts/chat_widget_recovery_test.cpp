// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// The chat panel through what would empty or freeze it: its page's renderer
// killed (the reloaded page shows the rows the panel held), and a channel
// history of 150,000 messages (the feed takes only the rows it can hold and
// the panel stays usable).
#include <signal.h>

#include <QDateTime>
#include <algorithm>

#include "chat_host_fixture.h"

namespace stelvane {
namespace island_test {
namespace {

class ChatWidgetRecoveryTest : public ChatHostTest {
public:
    static void SetUpTestSuite() { build(nullptr); }

protected:
    void SetUp() override { ASSERT_TRUE(chat_idle()); }

    static Json message(const std::string& id, const std::string& text, long long at_ms) {
        return {{"messageId", id}, {"text", text}, {"userLogin", "ana"}, {"displayName", "Ana"}, {"timestamp", at_ms}};
    }
    static void push(const std::string& event, const Json& payload) {
        host_->inject_chat_widget_event(*overlay_, event, payload);
    }
    // The ids of the feed's message rows, top to bottom.
    static Json feed_ids() {
        return js_json(chat(),
                       "Array.prototype.map.call(document.querySelectorAll('#feed [data-message-id]'),"
                       "function(r){return r.dataset.messageId;})",
                       5000);
    }
    static bool feed_has(const std::vector<std::string>& ids) {
        const Json shown = feed_ids();
        if (!shown.is_array()) return false;
        for (const std::string& id : ids)
            if (std::find(shown.begin(), shown.end(), Json(id)) == shown.end()) return false;
        return true;
    }
};

TEST_F(ChatWidgetRecoveryTest, AKilledRendererBringsBackTheRowsThePanelHeldAndTheirDeletion) {
    const long long now = QDateTime::currentMSecsSinceEpoch();
    push("twitch:chat:message", message("kill-1", "primero", now));
    push("twitch:chat:message", message("kill-2", "segundo", now + 1));
    push("twitch:chat:message", message("kill-3", "tercero", now + 2));
    push("twitch:chat:message:deleted", {{"messageId", "kill-2"}});
    ASSERT_TRUE(chat_idle());
    ASSERT_TRUE(feed_has({"kill-1", "kill-2", "kill-3"})) << feed_ids();
    const Json deleted_before = js_json(chat(), "document.querySelector('[data-message-id=\"kill-2\"]').className");

    const qint64 pid = chat()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(wait_until([] { return !panel_->native_ready() || chat()->renderProcessPid() != 0; }, 10000));
    ASSERT_TRUE(wait_until([&] { return chat()->renderProcessPid() > 0 && chat()->renderProcessPid() != pid; }, 30000));
    ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    // A message that arrives while the page comes back goes below the old rows.
    push("twitch:chat:message", message("kill-4", "cuarto", now + 3));
    ASSERT_TRUE(chat_idle());
    ASSERT_TRUE(wait_until([&] { return feed_has({"kill-1", "kill-2", "kill-3", "kill-4"}); }, 15000)) << feed_ids();
    const Json ids = feed_ids();
    const auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), Json(id)) - ids.begin(); };
    EXPECT_LT(at("kill-1"), at("kill-3"));
    EXPECT_LT(at("kill-3"), at("kill-4"));
    // The deletion came back with its message.
    EXPECT_EQ(js_json(chat(), "document.querySelector('[data-message-id=\"kill-2\"]').className"), deleted_before);
    EXPECT_EQ(js_json(chat(), "document.querySelectorAll('[data-message-id=\"kill-1\"]').length"), 1);
}

TEST_F(ChatWidgetRecoveryTest, AHistoryOf150000MessagesFillsTheFeedWithItsNewestAndTheGearStillOpens) {
    const long long start = QDateTime::currentMSecsSinceEpoch() - 150000LL * 10;
    constexpr int kHistory = 150000;
    Json messages = Json::array();
    for (int i = 0; i < kHistory; ++i)
        messages.push_back(message("h-" + std::to_string(i), "mensaje " + std::to_string(i), start + i * 10LL));
    LogCapture logs;
    push("twitch:chat:history", {{"channel", "canal"}, {"messages", std::move(messages)}});
    ASSERT_TRUE(chat_idle());
    // What reached the page is the newest the feed can hold.
    const Json received = chat_events("twitch:chat:history");
    ASSERT_FALSE(received.empty());
    const Json& last = received.back();
    ASSERT_EQ(last["messages"].size(), ChatWidgetHost::CHAT_HISTORY_MAX_MESSAGES);
    EXPECT_EQ(last["channel"], "canal");
    EXPECT_EQ(last["messages"][0]["messageId"], "h-" + std::to_string(kHistory - 500));
    EXPECT_EQ(last["messages"].back()["messageId"], "h-" + std::to_string(kHistory - 1));
    EXPECT_TRUE(logs.contains_substring("recortado a los 500 mensajes más recientes (de 150000)")) << logs.dump();
    // (Rows of the other tests are newer: the feed's oldest rows give way to them.)
    ASSERT_TRUE(wait_until([&] { return feed_has({"h-149999", "h-149510"}); }, 15000)) << feed_ids();
    EXPECT_FALSE(feed_has({"h-149499"}));
    EXPECT_LE(js_json(chat(), "document.getElementById('feed').childElementCount").get<int>(), 500);
    // The page is free for the streamer: the gear opens the settings.
    js(chat(), "document.getElementById('settingsButton').click();");
    EXPECT_TRUE(wait_until(
        [] { return js_json(chat(), "!document.getElementById('settingsBackdrop').hidden") == true; }, 10000));
    js(chat(), "document.getElementById('settingsCancel').click();");
}

// The page's own bound, for a history that reaches it whole (another road, a
// host of an older make): its newest rows only.
TEST_F(ChatWidgetRecoveryTest, ThePageTakesOnlyTheNewestRowsOfAHistoryLongerThanItsFeed) {
    // Newer than every row the other tests left.
    const long long start = QDateTime::currentMSecsSinceEpoch() + 60000;
    Json messages = Json::array();
    for (int i = 0; i < 2000; ++i)
        messages.push_back(message("p-" + std::to_string(i), "fila " + std::to_string(i), start + i * 10LL));
    // Every row that goes into the feed is counted, trimmed later or not.
    js(chat(),
       "window.__addedRows=0;new MutationObserver(function(l){l.forEach(function(m){"
       "window.__addedRows+=m.addedNodes.length;});}).observe(document.getElementById('feed'),{childList:true});");
    js(chat(), QString::fromStdString("window.diduzUhatWidget.receive('twitch:chat:history'," +
                                      Json({{"messages", messages}}).dump() + ");"));
    ASSERT_TRUE(wait_until([&] { return feed_has({"p-1999", "p-1500"}); }, 15000)) << feed_ids();
    EXPECT_LE(js_json(chat(), "window.__addedRows").get<int>(), 500);
    EXPECT_FALSE(feed_has({"p-1499"}));
}

}  // namespace
}  // namespace island_test
}  // namespace stelvane
