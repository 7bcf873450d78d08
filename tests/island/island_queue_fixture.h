/*
 * Builds one overlay per test suite and lets the tests share it through static members, because
 * loading the page is slow. Events travel from the overlay's queue into the page, where the probe
 * records them, and the helpers read those records back by running scripts. Before each test the
 * queue is put back to its defaults, drained, and only then are the records cleared. Recording
 * doubles for the controller and dictation count calls in place of the real work.
 */
#pragma once
// One signed-in island overlay for a whole test binary: its page loaded, the
// probe installed, a backend client that never connects.
#include <memory>
#include <string>
#include <vector>

#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "base/log_capture.h"
#include "island/connection/island_backend_view.h"
#include "island/island_null_hosts.h"
#include "island_test_support.h"
#include "support/env_guard.h"
#include "support/node_peer.h"

namespace stelvane {

namespace island_test {

class RecordingController final : public stelvane::OverlayController {
public:
    void initialize_websocket_monitor(stelvane::TransparentOverlay& overlay) override {
        std::shared_ptr<BackendView> view = overlay.backend_view();
        // The client is built on the overlay's own view but not connected here; the overlay takes
        // ownership of it.
        overlay.set_ws_client(std::make_unique<SimpleWebSocketClient>(
            std::optional<std::string>("test-token"), std::optional<std::string>("http://127.0.0.1:9"), view));
    }
    // Notes the label and drops the callback without calling it, so no connection attempt starts
    // from here.
    void start_ws_connect_sequence(stelvane::TransparentOverlay&, const std::string& label, std::function<void()>,
                                   bool) override {
        sequences.push_back(label);
    }
    void open_connect(stelvane::TransparentOverlay&) override { ++connect_windows; }
    std::vector<std::string> sequences;
    int connect_windows = 0;
};

// A backend client with the program's event handlers on the overlay's view,
// connected to the realtime fake `backend`; none when it could not connect.
inline std::unique_ptr<SimpleWebSocketClient> connected_realtime_client(NodePeer& backend,
                                                                        stelvane::TransparentOverlay& overlay) {
    BackendClientEnvironment env;
    // The fake's address is given both here and to the client's constructor, so both settings name
    // the same server.
    env.api_host = backend.http_url();
    env.handlers = make_program_event_handlers();
    auto client = std::make_unique<SimpleWebSocketClient>(std::optional<std::string>("good-token"),
                                                          std::optional<std::string>(backend.http_url()),
                                                          overlay.backend_view(), Json(), env);
    // On failure the client is destroyed on return; on success the caller owns it, and the overlay
    // is not told about it.
    if (!client->connect()) return nullptr;
    return client;
}

// The count runs on through the whole suite, since SetUp does not reset it. A test should compare
// it with the value it read at its own start.
class RecordingDictation final : public stelvane::NullDictationHost {
public:
    void _release_composer_keyboard_capture(stelvane::IslandHostsHost&) override { ++releases; }
    int releases = 0;
};

class IslandOverlayTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        dictation_ = std::make_shared<RecordingDictation>();
        stelvane::OverlaySubsystems subsystems;
        subsystems.dictation = dictation_;
        build_overlay(subsystems);
    }
    // The binary's folders and overlay, with `subsystems` and the recording
    // controller, shown and its page loaded; with `probe_island` the island
    // page's probe is installed and its bridge awaited too.
    static void build_overlay(stelvane::OverlaySubsystems subsystems, bool probe_island = true) {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        // Set before the overlay is constructed, so that whatever reads these variables from then
        // on finds the temporary folder.
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        controller_ = std::make_shared<RecordingController>();
        subsystems.controller = controller_;
        overlay_ = new stelvane::TransparentOverlay(false, test_environment(folder_->path()), subsystems);
        // Must come before the page loads: the probe runs when a document becomes ready, and
        // inserted later it would miss this load.
        if (probe_island) install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        if (probe_island) {
            ASSERT_TRUE(wait_for_bridge());
        }
    }
    static void TearDownTestSuite() {
        // The overlay goes first, while its folder and the changed environment still exist.
        delete overlay_;
        overlay_ = nullptr;
        delete folder_;
        delete env_;
    }

protected:
    void SetUp() override {
        // Undoes what an earlier test may have left on the shared queue. This precedes the wait,
        // so that the queue drains under default settings.
        queue().set_delivery_timeout_ms(stelvane::IslandEventQueue::DEFAULT_DELIVERY_TIMEOUT_MS);
        queue().release_island_idle();
        queue().set_bootstrap_connecting(false);
        // The overlay may have no client yet, hence the check.
        if (overlay_->ws_client()) overlay_->ws_client()->core().handoff().set_interview_flow_active(false);
        ASSERT_TRUE(wait_idle());
        // Last, so that late deliveries from the previous test are not counted for this one.
        clear_page_records();
    }

    static stelvane::IslandEventQueue& queue() { return overlay_->event_queue(); }
    static QWebEnginePage* page() { return overlay_->island_web_page(); }

    static bool wait_idle(int timeout_ms = 15000) {
        // Both conditions are needed: a queue with nothing waiting can still have one delivery
        // under way.
        return wait_until([] { return !queue().delivery_in_flight() && queue().queued_count() == 0; }, timeout_ms);
    }
    static bool wait_for_bridge() {
        return wait_until(
            [] {
                // The double negation makes the result a plain boolean. A script that gets no
                // answer within 2 seconds counts as not ready and is tried again until the 30
                // seconds are over.
                auto v = js(page(), "!!(window.stelvaneNative && window.__events)", 2000);
                return v && v->toBool();
            },
            30000);
    }
    static void clear_page_records() { js(page(), "window.__events=[];window.__dom=[];window.__messages=[];"); }

    // Null when the page does not answer in time, which event_names() then reads as no events.
    static Json page_events() { return js_json(page(), "window.__events"); }
    static std::vector<std::string> event_names() {
        std::vector<std::string> names;
        // Each record is a pair of name and payload. Events that came through the page's dispatch
        // function carry a prefix, so "x" sent that way is listed as "dispatch:x" and
        // has_event("x") does not match it.
        for (const Json& e : page_events()) names.push_back(e[0].get<std::string>());
        return names;
    }
    static bool has_event(const std::string& name) {
        for (const std::string& n : event_names())
            if (n == name) return true;
        return false;
    }
    static bool wait_for_event(const std::string& name, int timeout_ms = 10000) {
        // Records stay until they are cleared, so an event that arrived before this call also
        // satisfies it.
        return wait_until([&] { return has_event(name); }, timeout_ms);
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<RecordingController> controller_;
    static inline std::shared_ptr<RecordingDictation> dictation_;
    static inline stelvane::TransparentOverlay* overlay_ = nullptr;
};

}  // namespace island_test

}  // namespace stelvane
