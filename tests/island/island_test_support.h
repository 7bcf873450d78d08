#pragma once
// The island overlay under test: the shipped page (copied beside the program
// by the build) served by the real page server into a real web view, with a
// throw-away settings folder and no token bridge. Header-only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/py_json.h"
#include "island/page/island_web_page.h"
#include "island/transparent_overlay.h"
#include "shell/island_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace island_test {

inline std::string shipped_resources() {
    return std::string(STELVANE_BINARY_DIR) + "/src";
}

inline std::string output_folder() {
    return std::string(STELVANE_BINARY_DIR) + "/test-output/island";
}

// The program's environment with the test's folders and without the token bridge.
inline stelvane::OverlayEnvironment test_environment(const std::string& config_dir, int* bridge_starts = nullptr) {
    stelvane::OverlayEnvironment env = stelvane::make_island_environment();
    env.base_path = [] { return shipped_resources(); };
    env.config_dir = [config_dir] { return config_dir; };
    env.log_root = [config_dir] { return config_dir; };
    env.packaged = [] { return true; };
    env.start_token_bridge = [bridge_starts] {
        if (bridge_starts) ++*bridge_starts;
    };
    return env;
}

// Records every island event the page's receive function gets (window.__events),
// every DOM delivery (window.__dom) and every message from a frame (window.__messages).
inline void install_probe(QWebEnginePage* page) {
    QWebEngineScript probe;
    probe.setName("island-test-probe");
    probe.setInjectionPoint(QWebEngineScript::DocumentReady);
    probe.setWorldId(QWebEngineScript::MainWorld);
    probe.setRunsOnSubFrames(false);
    probe.setSourceCode(R"JS(
(function(){
  window.__events=[]; window.__dom=[]; window.__messages=[]; window.__results={};
  var fire=window.fireIslandEvent;
  window.fireIslandEvent=function(n,p){ window.__events.push([n,p]); if(fire) return fire.apply(this,arguments); };
  var dispatch=window.dispatchIslandEvent;
  window.dispatchIslandEvent=function(n,p){ window.__events.push(['dispatch:'+n,p]); if(dispatch) return dispatch.apply(this,arguments); };
  window.addEventListener('dynamic-island-action',function(e){ window.__dom.push(e.detail); });
  window.addEventListener('message',function(e){ window.__messages.push(String(e.data)); });
})();
)JS");
    page->scripts().insert(probe);
}

// Runs a script in the page and waits for its result.
inline std::optional<QVariant> js(QWebEnginePage* page, const QString& script, int timeout_ms = 10000) {
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [result](const QVariant& v) { *result = v; });
    if (!wait_until([&] { return result->has_value(); }, timeout_ms)) return std::nullopt;
    return *result;
}

inline Json js_json(QWebEnginePage* page, const QString& expression, int timeout_ms = 10000) {
    const std::optional<QVariant> v = js(page, "JSON.stringify(" + expression + ")", timeout_ms);
    if (!v) return Json();
    Json parsed = py_loads(v->toString().toStdString());
    return parsed.is_discarded() ? Json() : parsed;
}

}  // namespace island_test

}  // namespace stelvane
