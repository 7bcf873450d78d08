/*
 * Starts the shipped chat page in a real panel and lets tests watch both directions of the bridge
 * between them. Calls from the page to the host end as text lines in one shared Recorder, while
 * calls from the host to the page end in window.__log, which tests read back as JSON.
 * start_panel() has to run before the page helpers, and wait_delivered() before a test trusts or
 * clears the log. Panel, recorder and log outlive a single test, so leftovers carry over.
 */
#pragma once
// One chat panel for a whole test binary: the shipped chat page served by the
// real page server into the panel's real web view, every host callback a
// recorder, and a probe that logs each receive call the page gets
// (window.__log) and what the page saw when the bridge arrived. Header-only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "base/json.h"
#include "base/py_json.h"
#include "shell/page_server.h"
#include "support/wait.h"

namespace stelvane {
namespace chat_panel_test {

inline std::string shipped_pages() {
    return std::string(STELVANE_BINARY_DIR) + "/src/dynamic_island_static";
}

// Only names the path; nothing here creates the folder.
inline std::string output_folder() {
    return std::string(STELVANE_BINARY_DIR) + "/test-output/app/ui";
}

// Every callback of the host, recording one line per call; answers are chosen per test.
class Recorder {
public:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_);
        // Emptying the list under the same lock as the read means a line added meanwhile is either
        // returned now or kept for the next take().
        return std::exchange(lines_, {});
    }

    bool answer = true;
    bool fail = false;  // callbacks throw
    Json profile = Json::object();

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// A static local of an inline function is one object for the whole binary. Its switches keep their
// values between tests, so a test that sets fail or answer has to set it back.
inline Recorder& calls() {
    static Recorder recorder;
    return recorder;
}

inline std::string flag(bool b) {
    return b ? "true" : "false";
}

inline bool answer(const std::string& line) {
    // Recorded before the throw, so a failing callback still leaves its line.
    calls().add(line);
    if (calls().fail) throw std::runtime_error("callback failed");
    return calls().answer;
}

// The lambdas capture nothing and look the recorder up at each call, so changing answer, fail or
// profile also affects a panel that is already built.
inline ChatWidgetCallbacks recording_callbacks() {
    ChatWidgetCallbacks c;
    c.send_channel = [](const std::string& t, const std::string& r) { return answer("send_channel " + t + "|" + r); };
    c.send_copilot = [](const std::string& t, const std::string& a) { return answer("send_copilot " + t + "|" + a); };
    c.send_approval = [](const std::string& id, bool ok, bool rem) {
        return answer("send_approval " + id + " " + flag(ok) + " " + flag(rem));
    };
    c.moderate_message = [](const std::string& a, const std::string& u, const std::string& m, std::int64_t d,
                            const std::string& r) {
        return answer("moderate_message " + a + "|" + u + "|" + m + "|" + std::to_string(d) + "|" + r);
    };
    c.request_commands = [] { return answer("request_commands"); };
    c.follow_user = [](const std::string& u) { return answer("follow_user " + u); };
    c.lookup_user = [](const std::string& l) { return answer("lookup_user " + l); };
    c.send_announcement = [](const std::string& m, const std::string& col) {
        return answer("send_announcement " + m + "|" + col);
    };
    c.update_chat_settings = [](const Json& s) { return answer("update_chat_settings " + s.dump()); };
    c.execute_builtin_chat_command = [](const std::string& a, const std::string& v) {
        return answer("execute_builtin_chat_command " + a + "|" + v);
    };
    c.open_streamlink = [](const std::string& ch) { return answer("open_streamlink " + ch); };
    c.request_link_preview = [](const std::string& u, bool th) {
        return answer("request_link_preview " + u + " " + flag(th));
    };
    c.open_external_url = [](const std::string& u) { return answer("open_external_url " + u); };
    c.request_moderation_authorization = [] { return answer("request_moderation_authorization"); };
    c.fetch_viewer_profile = [](const std::string& u) -> Json {
        calls().add("fetch_viewer_profile " + u);
        if (calls().fail) throw std::runtime_error("profile failed");
        return calls().profile;
    };
    c.start_voice_dictation = [](const std::string& lang, const std::optional<std::string>& dev) {
        // A missing device is written as <default>, which keeps it apart from an empty device
        // name.
        calls().add("start_voice_dictation " + lang + " " + dev.value_or("<default>"));
    };
    c.stop_voice_dictation = [] { calls().add("stop_voice_dictation"); };
    c.get_system_voice_lang = [] {
        calls().add("get_system_voice_lang");
        // With answer set to false the language is an empty string.
        return calls().answer ? std::string("es-AR") : std::string();
    };
    c.settings_changed = [](const Json& s) { calls().add("settings_changed pinned=" + s["pinned"].dump()); };
    c.close_widget = [] { calls().add("close_widget"); };
    return c;
}

// Logs every receive call with its arrival time, and what the page saw when
// the native-ready event fired.
inline void install_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setName("chat-panel-probe");
    // By this point the page's inline scripts have run, so the widget object they define can be
    // wrapped.
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    // In an isolated world the probe would have its own globals and could not replace the page's
    // receive.
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setRunsOnSubFrames(false);
    probe.setSourceCode(R"JS(
(function(){
  window.__log=[]; window.__results={}; window.__messages=[];
  var w=window.diduzUhatWidget, r=w&&w.receive;
  if(w) w.receive=function(n,p){ window.__log.push([n,p]); return r.apply(this,arguments); };
  window.addEventListener('stelvane-chat-native-ready',function(){
    window.__ready={native:!!window.diduzUhatNative, before:window.__log.length};
  });
  window.addEventListener('message',function(e){ window.__messages.push(String(e.data)); });
})();
)JS");
    // Scripts in this collection run on each load, so a page reloaded after a renderer kill starts
    // with a fresh, empty log.
    page->scripts().insert(probe);
}

inline std::optional<QVariant> js(QWebEnginePage* page, const QString& script, int timeout_ms = 10000) {
    // Shared with the callback because an answer may come after the time-out, when this function's
    // locals are gone. An empty optional means no answer in time; a script yielding undefined
    // still gives a filled optional with an invalid QVariant.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [result](const QVariant& v) { *result = v; });
    if (!wait_until([&] { return result->has_value(); }, timeout_ms)) return std::nullopt;
    return *result;
}

// Takes an expression, not statements, since it becomes the argument of JSON.stringify. Null can
// mean a time-out, unreadable text or a real JSON null.
inline Json js_json(QWebEnginePage* page, const std::string& expression, int timeout_ms = 10000) {
    const std::optional<QVariant> v =
        js(page, QString::fromStdString("JSON.stringify(" + expression + ")"), timeout_ms);
    if (!v) return Json();
    Json parsed = py_loads(v->toString().toStdString());
    return parsed.is_discarded() ? Json() : parsed;
}

class ChatPanelTest : public ::testing::Test {
public:
    // before_ready: runs right after the panel is built, before its page can answer.
    static void start_panel(int first_port, const std::function<void(ChatWidgetOverlay&)>& before_ready = {}) {
        auto started = start_http_server(shipped_pages(), first_port);
        // The fixture takes over ownership here; stop_panel() deletes the server.
        server_ = started.first.release();
        // Uses the port the server returned, which need not be first_port.
        const std::string url = "http://127.0.0.1:" + std::to_string(started.second) + "/chat-widget.html";
        Json settings = {{"enabled", true}, {"anchorSide", "right"}, {"autoHideDelaySeconds", 3600}};
        panel_ = new ChatWidgetOverlay(url, settings, recording_callbacks(), nullptr);
        install_probe(panel_->page());
        if (before_ready) before_ready(*panel_);
        // On failure this returns from start_panel() only, and the caller carries on.
        ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    }
    static void stop_panel() {
        // The panel may already be null when a test has shut it down itself.
        if (panel_) {
            panel_->shutdown();
            // Runs pending deleteLater() calls now, while the server is still up, as the event
            // loop may not turn again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        panel_ = nullptr;
        if (server_) server_->shutdown();
        delete server_;
        server_ = nullptr;
    }

protected:
    static QWebEnginePage* page() { return panel_->page(); }
    static Json page_log() { return js_json(page(), "window.__log"); }
    static std::size_t log_size() {
        const Json n = js_json(page(), "window.__log.length");
        return n.is_number() ? n.get<std::size_t>() : 0;
    }
    // Both halves are needed: events in the running script have left the queue, and between two
    // scripts nothing is in flight although events still wait.
    static bool delivery_idle() { return !panel_->delivery().in_flight() && panel_->delivery().queued_count() == 0; }
    // The road is empty and the page has run the receive calls of the last
    // script (they wait in a timer of the page, and a timer set after them
    // runs after them), and no row waits to go into the feed.
    static bool wait_delivered(int timeout_ms = 20000) {
        // The time-out applies to each of the three waits, so the whole call can take over three
        // times as long.
        if (!wait_until([] { return delivery_idle(); }, timeout_ms)) return false;
        static int serial = 0;
        // A new number each time keeps an old mark from passing: the second call waits for 2 while
        // __flushed still holds 1.
        const int mark = ++serial;
        js(page(), QString("setTimeout(function(){window.__flushed=%1;},0);").arg(mark));
        if (!wait_until([&] { return js_json(page(), "window.__flushed || 0") == mark; }, timeout_ms)) return false;
        return wait_until(
            [] { return js_json(page(), "!document.getElementById('feed').dataset.waiting") == Json(true); },
            timeout_ms);
    }
    static void clear_log() { js(page(), "window.__log=[];window.__results={};"); }
    // Calls a bridge slot from the page with the given argument text; returns the answer.
    static Json call_slot(const std::string& slot, const std::string& args) {
        static int serial = 0;
        const std::string key = "k" + std::to_string(++serial);
        const std::string cb = "function(r){window.__results['" + key + "']=(r===undefined?null:r);}";
        // args is raw JavaScript, so text needs its own quotes. With args "'a',1" the slot gets
        // ('a',1,callback); with empty args it gets (callback).
        js(page(), QString::fromStdString("window.diduzUhatNative." + slot + "(" + args + (args.empty() ? "" : ",") +
                                          cb + ");"));
        Json got;
        wait_until(
            [&] {
                // The array tells an answer of null, seen as [null], from no answer yet, seen as
                // null.
                got = js_json(page(), "('" + key + "' in window.__results) ? [window.__results['" + key + "']] : null");
                return got.is_array();
            },
            5000);
        return got.is_array() ? got[0] : Json("<no answer>");
    }

    static inline ReusingTCPServer* server_ = nullptr;
    // page() and the delivery helpers use this pointer unchecked.
    static inline ChatWidgetOverlay* panel_ = nullptr;
};

}  // namespace chat_panel_test
}  // namespace stelvane
