#pragma once
// A signed-in island overlay with the real chat widget host and panel for a
// whole test binary: both shipped pages loaded in real web views, each with a
// probe recording what it receives, and a backend client that never connects.
#include <gtest/gtest.h>

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "island/hosts/chat_widget_host.h"
#include "island/island_queue_fixture.h"

namespace stelvane {
namespace island_test {

// Records what the chat panel's page receives (window.__log, as [name,
// payload] pairs) and gives the page a place for results (window.__results).
inline void install_chat_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setName("chat-panel-probe");
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setSourceCode(R"JS(
(function(){
  window.__log=[]; window.__results={};
  var w=window.diduzUhatWidget, r=w.receive;
  w.receive=function(n,p){ window.__log.push([n,p]); return r.apply(this,arguments); };
})();
)JS");
    page->scripts().insert(probe);
}

class ChatHostTest : public ::testing::Test {
public:
    // before_overlay runs once the folders are set and before anything reads
    // the program's configuration (its hosts come from the environment).
    static void build(const std::function<void(EnvGuard&, TempDir&)>& before_overlay) {
        env_ = new EnvGuard;
        folder_ = new TempDir;
        env_->set("APPDATA", folder_->file("roaming"));
        env_->set("LOCALAPPDATA", folder_->file("local"));
        if (before_overlay) before_overlay(*env_, *folder_);
        host_ =
            std::make_shared<ChatWidgetHost>([](IslandHostsHost& overlay, const std::string& url, const Json& settings,
                                                ChatWidgetCallbacks callbacks) -> ChatWidgetPanel* {
                panel_ = new ChatWidgetOverlay(url, settings, std::move(callbacks), &overlay.island_window());
                install_chat_probe(panel_->page());
                return panel_;
            });
        OverlaySubsystems subsystems;
        subsystems.controller = std::make_shared<RecordingController>();
        subsystems.chat = host_;
        overlay_ = new TransparentOverlay(false, test_environment(folder_->path()), subsystems);
        install_probe(overlay_->island_web_page());
        overlay_->show();
        ASSERT_TRUE(wait_until([] { return overlay_->page_loaded(); }, PAGE_LOAD_BOUND_MS));
        ASSERT_TRUE(wait_until(
            [] {
                auto v = js(island(), "!!(window.stelvaneNative && window.__events)", 2000);
                return v && v->toBool();
            },
            30000));
        host_->set_chat_widget_enabled(*overlay_, true);
        ASSERT_NE(panel_, nullptr);
        ASSERT_TRUE(wait_until([] { return panel_->native_ready(); }, 30000));
    }
    static void TearDownTestSuite() {
        if (host_ && overlay_) host_->set_chat_widget_enabled(*overlay_, false);
        delete overlay_;
        overlay_ = nullptr;
        host_.reset();
        delete folder_;
        folder_ = nullptr;
        delete env_;
        env_ = nullptr;
    }

protected:
    static QWebEnginePage* island() { return overlay_->island_web_page(); }
    static QWebEnginePage* chat() { return panel_->page(); }

    // Nothing waits in the delivery, and the page has run the tasks the last
    // script posted (its receive calls of a batch run after the script).
    static bool chat_idle() {
        if (!wait_until(
                [] {
                    return host_->_held_chat_widget_events() == 0 && !panel_->delivery().in_flight() &&
                           panel_->delivery().queued_count() == 0;
                },
                15000))
            return false;
        static int serial = 0;
        const int mark = ++serial;
        js(chat(), QString("setTimeout(function(){window.__flushed=%1;},0);").arg(mark));
        return wait_until([&] { return js_json(chat(), "window.__flushed || 0") == mark; }, 15000);
    }
    // Calls a slot of the chat page's bridge as the page does; its answer.
    static Json chat_slot(const std::string& name, const std::string& args) {
        static int serial = 0;
        const std::string key = "k" + std::to_string(++serial);
        const std::string cb = "function(r){window.__results['" + key + "']=(r===undefined?null:r);}";
        js(chat(), QString::fromStdString("window.diduzUhatNative." + name + "(" + args + (args.empty() ? "" : ",") +
                                          cb + ");"));
        Json got;
        wait_until(
            [&] {
                got =
                    js_json(chat(), QString::fromStdString("('" + key + "' in window.__results) ? [window.__results['" +
                                                           key + "']] : null"));
                return got.is_array();
            },
            5000);
        return got.is_array() ? got[0] : Json("<no answer>");
    }
    // The events the chat page received since the last call, by name.
    static Json chat_events(const std::string& name) {
        Json all = js_json(chat(), "window.__log");
        Json found = Json::array();
        for (const Json& e : all)
            if (e[0] == name) found.push_back(e[1]);
        return found;
    }

    static inline EnvGuard* env_ = nullptr;
    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<ChatWidgetHost> host_;
    static inline TransparentOverlay* overlay_ = nullptr;
    static inline ChatWidgetOverlay* panel_ = nullptr;
};

}  // namespace island_test
}  // namespace stelvane
