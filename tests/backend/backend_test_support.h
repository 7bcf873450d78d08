/*
 * Both doubles turn an incoming call into a Call and append it to a CallLog they own, so a test
 * drives the client, waits, and then reads the log back in arrival order. The log locks around
 * each access, because client threads may add while the test thread reads. Flags on the doubles
 * let a test make a call throw or change an answer. The environment class at the end points the
 * settings variables at a temporary folder and has to run before the client reads its
 * configuration.
 */
#pragma once
// Test doubles for what the backend client talks to: a view that records
// what reaches the overlay (and on which thread), and event handlers that
// record which handler got which payload. Header-only: each test binary
// includes it.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/backend_event_handlers.h"
#include "backend/backend_view.h"
#include "base/json.h"
#include "support/temp_dir.h"

namespace stelvane {

// What `event` holds depends on the recorder: an event name for relayed events, but a reason or a
// stream id for some other calls.
struct Call {
    Call(std::string w, std::string e = {}, Json p = Json(), bool ui = false)
        : what(std::move(w)), event(std::move(e)), payload(std::move(p)), on_ui_thread(ui) {}
    std::string what;
    std::string event;
    Json payload;
    // False can also mean that the thread was not noted, since several recorders below leave this
    // argument out.
    bool on_ui_thread = false;
    // Taken when the Call is built, before add() waits for the lock, so two threads can be logged
    // in the opposite order to their times.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class CallLog {
public:
    void add(Call c) {
        std::lock_guard<std::mutex> l(m_);
        calls_.push_back(std::move(c));
    }
    // Hands out a copy made under the lock, so callers can loop over it while other threads keep
    // adding.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> l(m_);
        return calls_;
    }
    // Filters the snapshot from calls() and takes no lock of its own: m_ is not recursive, so
    // locking it here as well would deadlock.
    std::vector<Call> of(const std::string& what) const {
        std::vector<Call> out;
        for (auto& c : calls())
            if (c.what == what) out.push_back(c);
        return out;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> l(m_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        calls_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<Call> calls_;
};

// Needs a live QCoreApplication, as instance() is null without one.
inline bool on_main_thread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class RecordingView final : public BackendView {
public:
    explicit RecordingView(bool chat_host = true) : chat_host_(chat_host) {}
    // The context belongs to the thread that built the view, so build the view on the main thread
    // if work queued to it should count as UI thread work.
    QObject* view_context() override { return &context_; }
    void inject_island_event(const std::string& event, const Json& payload) override {
        log.add(Call{"island", event, payload, on_main_thread()});
    }
    void release_island_idle() override { log.add(Call{"release_idle", "", Json(), on_main_thread()}); }
    void show_island_backend_reconnect(const std::string& reason) override {
        // Logged before the throw, so a test can still see the call that failed.
        log.add(Call{"show_reconnect", reason, Json(), on_main_thread()});
        if (throw_on_reconnect) throw std::runtime_error("overlay gone");
    }
    bool ws_connect_sequence_active() const override { return connect_sequence_active; }
    bool offers_chat_widget_events() const override { return chat_host_; }
    void inject_chat_widget_event(const std::string& event, const Json& payload) override {
        log.add(Call{"chat", event, payload, on_main_thread()});
    }

    CallLog log;
    bool throw_on_reconnect = false;
    std::atomic<bool> connect_sequence_active{false};

private:
    QObject context_;
    bool chat_host_;
};

class RecordingHandlers final : public BackendEventHandlers {
public:
// The stringised name becomes `what`: STELVANE_RECORD(_on_nba) logs Call{"_on_nba", "", p, ...},
// so tests look calls up by the method's exact name.
#define STELVANE_RECORD(name)                               \
    void name(BackendClientCore&, const Json& p) override { \
        log.add(Call{#name, "", p, on_main_thread()});      \
    }
    STELVANE_RECORD(_on_nba)
    STELVANE_RECORD(_on_status)
    STELVANE_RECORD(_on_twitch_reauth_completed)
    STELVANE_RECORD(_on_twitch_reauth_required)
    STELVANE_RECORD(_on_engagement_response)
    STELVANE_RECORD(_on_engagement_update)
    STELVANE_RECORD(_on_engagement_error)
    STELVANE_RECORD(_on_stream_active)
    STELVANE_RECORD(_on_stream_inactive)
    STELVANE_RECORD(_on_stream_error)
    STELVANE_RECORD(_on_remote_capture_state)
    STELVANE_RECORD(_on_interview_open)
    STELVANE_RECORD(_on_interview_round)
    STELVANE_RECORD(_on_interview_complete)
    STELVANE_RECORD(_on_interview_error)
    STELVANE_RECORD(_on_update_stream_params)
#undef STELVANE_RECORD
    void _on_conversation_event(BackendClientCore&, const std::string& e, const Json& p) override {
        log.add(Call{"_on_conversation_event", e, p, on_main_thread()});
    }
    void _on_chat_widget_event(BackendClientCore&, const std::string& e, const Json& p) override {
        log.add(Call{"_on_chat_widget_event", e, p, on_main_thread()});
    }
    void _restore_capture_state_after_connect(BackendClientCore&) override {
        // From here on most entries use a short label instead of the method name and do not note
        // the thread.
        log.add(Call{"restore_capture"});
    }
    void request_conversation_commands(BackendClientCore&) override {
        log.add(Call{"conversation_commands"});
    }
    void connect_twitch_chat(BackendClientCore&) override {
        log.add(Call{"connect_twitch_chat"});
    }
    void clear_stream_activation_pending(BackendClientCore&, const std::string& reason) override {
        log.add(Call{"clear_activation", reason});
    }
    void _push_island_dashboard(BackendClientCore&, bool) override {
        log.add(Call{"push_dashboard"});
        if (throw_on_dashboard) throw std::runtime_error("dashboard fetch failed");
    }
    // The stream id is not recorded, so a test can tell that a reset happened but not for which
    // stream.
    void _reset_conversation_chat_for_stream(BackendClientCore&, const std::optional<std::string>&) override {
        log.add(Call{"reset_conversation"});
    }
    void sync_viewers_for_stream(BackendClientCore&, const std::string& id) override {
        log.add(Call{"sync_viewers", id});
    }
    void clear_nba_display_queue(BackendClientCore&) override {
        log.add(Call{"clear_cards"});
    }
    CallLog log;
    std::atomic<bool> throw_on_dashboard{false};
};

// Settings folders of the test run, before anything reads the configuration.
inline void use_test_folders(const std::string& root) {
    // The last argument 1 overwrites a value already set, which keeps the developer's own folders
    // and hosts out of the run.
    setenv("APPDATA", (root + "/roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (root + "/local").c_str(), 1);
    setenv("STELVANE_SOCKET_HOST", "https://Realtime.Example.test/ws", 1);
    setenv("STELVANE_API_HOST", "https://api.example.test//", 1);
}

// Registers the folders above for a whole test binary:
//   STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);  (support/file_environment.h)
class BackendTestFolders final : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        use_test_folders(dir_->path());
    }

private:
    // The variables hold just the path, so the folder object is kept here for the length of the
    // run.
    std::unique_ptr<TempDir> dir_;
};

}  // namespace stelvane
