/*
 * Prepares the JavaScript that joins a sign-in page to the bridge, and the list of origins it
 * accepts results from. The template has one marker, replaced by the origins as a JSON array. In
 * the page, the script puts the web channel's authBridge object into window.external and passes
 * AUTH_SUCCESS results to its receiveAuthCommand as JSON text. The page compares origins as exact
 * strings, so the list must hold them in the form a browser reports.
 */
#include "app/auth/auth_bridge_script.h"

#include <QUrl>
#include <algorithm>

#include "app/config/config.h"
#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {

namespace {

// bridge() looks the object up at each forward because window.external is filled only when the
// channel's callback runs; a result arriving earlier is dropped with a console warning. Results
// from the page itself keep user and clientType, those from a parent or opener carry only token
// and timestamp. openInBrowser tries the bridge, then the parent, then the opener, and finally
// navigates the page itself.
constexpr const char* SCRIPT = R"JS(
(function(){
  var allowed = __ALLOWED__;
  allowed.push(window.location.origin);
  function originAllowed(origin){ return allowed.indexOf(origin) >= 0; }
  function bridge(){ return window.external && typeof window.external.receiveAuthCommand === 'function' ? window.external : null; }
  function forward(command){
    var b = bridge();
    if (!b) { console.warn('⚠️ Quenz: QWebChannel bridge no disponible'); return; }
    try { b.receiveAuthCommand(JSON.stringify(command)); }
    catch (err) { console.error('❌ Quenz: receiveAuthCommand falló', err); }
  }
  function fullCommand(d){ return {type:'AUTH_SUCCESS', token:d.token, timestamp:d.timestamp, user:d.user, clientType:d.clientType}; }
  if (typeof qt !== 'undefined' && qt.webChannelTransport && typeof QWebChannel === 'function') {
    new QWebChannel(qt.webChannelTransport, function(channel){
      window.external = channel.objects.authBridge;
      console.log('✅ Quenz: bridge listo');
    });
  } else {
    console.warn('⚠️ Quenz: QWebChannel no disponible');
  }
  window.openInBrowser = function(url){
    if (window.external && typeof window.external.openInBrowser === 'function') { window.external.openInBrowser(url); return; }
    var message = {type:'OPEN_BROWSER', url:url};
    if (window.parent && window.parent !== window) { window.parent.postMessage(message, '*'); return; }
    if (window.opener) { window.opener.postMessage(message, '*'); return; }
    window.location.href = url;
  };
  window.addEventListener('message', function(event){
    var d = event.data || {};
    if (d.type !== 'AUTH_SUCCESS' || d.clientType !== 'Quenz') return;
    if (event.source !== window || !originAllowed(event.origin)) {
      console.warn('⚠️ Quenz: resultado ignorado de ' + event.origin);
      return;
    }
    forward(fullCommand(d));
  });
  window.addEventListener('authSuccess', function(event){
    var d = event.detail || {};
    if (d.type === 'AUTH_SUCCESS' && d.clientType === 'Quenz') forward(fullCommand(d));
  });
  function fromWindow(expected){
    return function(event){
      var d = event.data || {};
      if (d.type !== 'AUTH_SUCCESS') return;
      if (event.source !== expected || !originAllowed(event.origin)) {
        console.warn('⚠️ Quenz: resultado ignorado de ' + event.origin);
        return;
      }
      forward({type:'AUTH_SUCCESS', token:d.token, timestamp:d.timestamp});
    };
  }
  if (window.parent && window.parent !== window) window.addEventListener('message', fromWindow(window.parent));
  if (window.opener) window.addEventListener('message', fromWindow(window.opener));
  console.log('✅ Quenz: bridge script listo');
})();
)JS";

}  // namespace

std::vector<std::string> auth_bridge_allowed_origins() {
    std::vector<std::string> out;
    for (const std::string& host : {config().WEB_HOST, config().AUTH_PAGE_HOST, config().API_HOST}) {
        const QUrl url(QString::fromStdString(host));
        const QString scheme = url.scheme().toLower();
        // A setting without a scheme is skipped as well: "localhost:8000" parses with "localhost"
        // as its scheme and no host.
        if (host.empty() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) continue;
        // Leaves scheme, host and port: a setting ending in ":8000/app?x=1" is cut after ":8000".
        // A leftover path or slash would never equal event.origin.
        const std::string origin =
            url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                .toString(QUrl::StripTrailingSlash)
                .toStdString();
        // Settings that share an origin yield one entry, in the order first seen.
        if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(origin);
    }
    return out;
}

std::string auth_bridge_script(const std::vector<std::string>& allowed_origins) {
    Json list = Json::array();
    for (const std::string& o : allowed_origins) list.push_back(o);
    std::string script = SCRIPT;
    const std::string marker = "__ALLOWED__";
    // The JSON text doubles as a JavaScript array literal, with quotes escaped by the serializer.
    // The marker must stay in the template, as replace() throws when find() returns npos. An empty
    // list becomes [], leaving just the page's own origin.
    script.replace(script.find(marker), marker.size(), py_dumps(list));
    return script;
}

}  // namespace stelvane
