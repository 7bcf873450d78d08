/*
 * Turns a token and a list of origins into JavaScript source and adds or removes that source in a
 * page's script collection under a name. Insertion doesn't replace, so renewing the token for
 * later documents means removing by name first and then installing again. The script compares
 * origins as plain text with what the browser reports, which is why they need the spelling
 * web_origin_of gives. The URL and view helpers stand apart from the script and share no state
 * with it.
 */
#include "webwindows/web_auth_bootstrap.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <regex>

#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"

namespace stelvane {

std::string web_origin_of(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty()) return {};
    std::string origin = scheme.toStdString() + "://" + parsed.host().toLower().toStdString();
    const int port = parsed.port();
    const int default_port = scheme == "https" ? 443 : 80;
    if (port >= 0 && port != default_port) origin += ":" + std::to_string(port);
    return origin;
}

// The script keeps one marker per document: the bootstrap runs twice in a
// loaded document (at its creation and after the load), and wrapping the
// request functions twice would send every header twice ("Bearer T, Bearer T"
// for an XMLHttpRequest, which a token check refuses). A second run only
// renews the token the wrappers read.
std::string build_web_auth_bootstrap_script(const std::string& jwt_token, const std::string& context_label,
                                            const std::vector<std::string>& allowed_origins) {
    Json origins = Json::array();
    // Empty entries are left out, so the first one that remains becomes allowedOrigins[0], the
    // single origin whose documents the script acts in. With none left the script only warns.
    for (const std::string& origin : allowed_origins)
        if (!origin.empty()) origins.push_back(origin);
    // JSON literals, with "<" written as \u003c so no text can end a script element.
    auto literal = [](const Json& value) { return std::regex_replace(py_dumps(value), std::regex("<"), "\\u003c"); };
    // The order inside the script matters. The token and origin checks come before anything is
    // stored, and a failing localStorage ends the run before the wrappers go in. The marker can't
    // be reassigned, but its token field can, and the wrappers read that field at each request, so
    // a renewed token reaches them without wrapping again. The fetch wrapper copies the request's
    // own headers first, because headers given in the options replace those of a Request.
    // XMLHttpRequest accepts headers only once opened, so they are set after the original open.
    return "(function () {\n"
           "  const token = " +
           literal(Json(jwt_token)) +
           ";\n"
           "  const contextLabel = " +
           literal(Json(context_label)) +
           ";\n"
           "  const allowedOrigins = " +
           literal(origins) + ";\n" + R"JS(  if (!token) {
    console.warn("⚠️ " + contextLabel + ": no hay token local para bootstrap");
    return;
  }
  let here = "null";
  try { here = String(window.location.origin); } catch (error) {}
  if (allowedOrigins.length === 0 || here !== allowedOrigins[0]) {
    console.warn("⚠️ " + contextLabel + ": documento de otro origen (" + here + "), se omite bootstrap");
    return;
  }
  try {
    window.localStorage.setItem("stelvane_token", token);
    window.localStorage.setItem("stelvane_client_type", "Quenz");
  } catch (error) {
    console.warn("⚠️ " + contextLabel + ": localStorage no disponible, se omite bootstrap", error);
    return;
  }
  const marker = "__stelvaneAuthBootstrap";
  if (window[marker]) {
    window[marker].token = token;
    console.log("✅ " + contextLabel + ": bootstrap de autenticación instalado");
    return;
  }
  const state = { token: token };
  Object.defineProperty(window, marker, { value: state, enumerable: false, configurable: false, writable: false });
  const isRequest = function (value) {
    return typeof Request !== "undefined" && value instanceof Request;
  };
  const getsHeaders = function (target) {
    try {
      return allowedOrigins.indexOf(new URL(String(target), window.location.href).origin) >= 0;
    } catch (error) {
      return false;
    }
  };
  const originalFetch = window.fetch;
  if (typeof originalFetch === "function") {
    window.fetch = function (input, init) {
      if (!getsHeaders(isRequest(input) ? input.url : input)) return originalFetch.apply(this, arguments);
      const options = Object.assign({}, init || {});
      const given = options.headers !== undefined ? options.headers : (isRequest(input) ? input.headers : undefined);
      const headers = new Headers(given);
      headers.set("Authorization", "Bearer " + state.token);
      headers.set("X-Client", "Quenz");
      options.headers = headers;
      return originalFetch.call(this, input, options);
    };
  }
  const originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    const result = originalOpen.apply(this, arguments);
    if (getsHeaders(url)) {
      try {
        this.setRequestHeader("Authorization", "Bearer " + state.token);
        this.setRequestHeader("X-Client", "Quenz");
      } catch (error) {}
    }
    return result;
  };
  console.log("✅ " + contextLabel + ": bootstrap de autenticación instalado");
})();
)JS";
}

void install_auth_bootstrap_script(QWebEnginePage* page, const QString& name, const std::string& source) {
    QWebEngineScript script;
    script.setName(name);
    // Document creation comes before the page's own scripts run, so their first requests already
    // pass through the wrappers. A document that is already loaded isn't touched by this.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    // The main world is the one the page's scripts run in; from an isolated world, replacing
    // window.fetch would not affect their calls.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(QString::fromStdString(source));
    page->scripts().insert(script);
}

int remove_auth_bootstrap_scripts(QWebEnginePage* page, const QString& name) {
    int removed = 0;
    // find() returns a list of its own, so removing from the collection during the loop doesn't
    // disturb the iteration.
    for (const QWebEngineScript& script : page->scripts().find(name))
        if (page->scripts().remove(script)) ++removed;
    return removed;
}

std::string _redact_url_token(const std::string& url) {
    // std::regex has no look-behind: the "?" or "&" is matched and put back.
    static const std::regex pattern("([?&]token=)[^&]*");
    // $1 puts the separator and name back: "?a=1&token=T&b=2" becomes "?a=1&token=<redacted>&b=2".
    // "?mytoken=T" stays, as "token" must directly follow the separator. A fragment right behind
    // the value is replaced along with it.
    return std::regex_replace(url, pattern, "$1<redacted>");
}

// Rebuilds the query from the pairs it keeps. "H/p?a=1&token=T&b=2#f" splits into the part before
// "#" and "#f"; "a=1" and "b=2" are kept, giving "H/p?a=1&b=2#f".
std::string _strip_url_token(const std::string& url) {
    const std::size_t hash = url.find('#');
    // Cutting the fragment off first keeps a "?" or "&" inside it from being read as part of the
    // query. Without a "#", substr takes the whole URL.
    const std::string before_fragment = url.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    const std::size_t question = before_fragment.find('?');
    if (question == std::string::npos) return url;
    std::string kept;
    std::size_t start = question + 1;
    // start may equal the size when the query is empty or ends in "&"; that gives one last empty
    // pair, and end + 1 then ends the loop.
    while (start <= before_fragment.size()) {
        std::size_t end = before_fragment.find('&', start);
        if (end == std::string::npos) end = before_fragment.size();
        const std::string pair = before_fragment.substr(start, end - start);
        // Drops "token=..." and a bare "token", but keeps longer names such as "tokens=1".
        if (pair.rfind("token=", 0) != 0 && pair != "token") kept += (kept.empty() ? "" : "&") + pair;
        start = end + 1;
    }
    return before_fragment.substr(0, question) + (kept.empty() ? "" : "?" + kept) + fragment;
}

// Both deletions wait for the event loop, so a caller may still be inside a signal of the view.
// The two steps have separate try blocks so that a failure with the page doesn't leave the view
// behind. A null view is ignored.
void _teardown_web_view(QWebEngineView* web_view) {
    if (!web_view) return;
    try {
        if (QWebEnginePage* page = web_view->page()) page->deleteLater();
    } catch (...) {
        print_line("[CLEANUP] Error en page().deleteLater(): " + current_exception_message());
    }
    try {
        // Without a parent the view no longer depends on its window's lifetime and goes through
        // its own deleteLater.
        web_view->setParent(nullptr);
        web_view->deleteLater();
    } catch (...) {
        print_line("[CLEANUP] Error en web_view.deleteLater(): " + current_exception_message());
    }
}

}  // namespace stelvane
