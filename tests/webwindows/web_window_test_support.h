#pragma once
// What the web window tests share: the express stand-in of the frontend (with
// its API and a foreign site on two more ports), the stand-in browsers'
// records, and running a script in a page. Header-only.
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/py_json.h"
#include "net/node_peer.h"
#include "support/wait.h"

namespace stelvane {
namespace web_test {

class Frontend final {
public:
    Frontend() : peer_("webwindows/frontend.js") {
        if (auto line = peer_.wait_type("listening", 15000)) {
            frontend_ = line->value("port", 0);
            api_ = line->value("api", 0);
            foreign_ = line->value("foreign", 0);
        }
    }
    bool ok() const { return frontend_ > 0 && api_ > 0 && foreign_ > 0; }
    std::string frontend() const { return "http://127.0.0.1:" + std::to_string(frontend_); }
    std::string api() const { return "http://127.0.0.1:" + std::to_string(api_); }
    std::string foreign() const { return "http://127.0.0.1:" + std::to_string(foreign_); }
    NodePeer& peer() { return peer_; }

    // The GET echo lines of one tag.
    std::vector<Json> echoes(const std::string& tag, const std::string& method = "GET") const {
        std::vector<Json> found;
        for (const Json& line : peer_.lines())
            if (line.value("type", "") == "echo" && line.value("tag", "") == tag && line.value("method", "") == method)
                found.push_back(line);
        return found;
    }
    std::size_t count_type(const std::string& type) const {
        return peer_.count([&](const Json& j) { return j.value("type", "") == type; });
    }

private:
    NodePeer peer_;
    int frontend_ = 0;
    int api_ = 0;
    int foreign_ = 0;
};

// The binary's one stand-in frontend, started at first use.
inline Frontend& frontend() {
    static Frontend instance;
    return instance;
}

// The lines a stand-in browser wrote to `file`.
inline std::vector<std::string> recorded_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a script in the page's main world and waits for its result.
inline std::optional<QVariant> js(QWebEnginePage* page, const std::string& script, int timeout_ms = 10000) {
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld,
                        [result](const QVariant& v) { *result = v; });
    if (!wait_until([&] { return result->has_value(); }, timeout_ms)) return std::nullopt;
    return *result;
}

// A JSON value the page computes (the expression is stringified in the page).
inline Json js_json(QWebEnginePage* page, const std::string& expression, int timeout_ms = 10000) {
    const std::optional<QVariant> v = js(page, "JSON.stringify(" + expression + ")", timeout_ms);
    if (!v || v->toString().isEmpty()) return Json();
    Json parsed = py_loads(v->toString().toStdString());
    return parsed.is_discarded() ? Json() : parsed;
}

inline bool js_true(QWebEnginePage* page, const std::string& expression) {
    const std::optional<QVariant> v = js(page, "(" + expression + ") === true", 2000);
    return v && v->toBool();
}

}  // namespace web_test
}  // namespace stelvane
