/*
 * Injects a script that raises flags in the page, then lets a repeating timer read them with a
 * second script. Each answer arrives asynchronously and leads to at most one controller call. The
 * listener has to be injected again after a page load, since a load discards the window's state. A
 * stop flag, once set, blocks further setup, ticks and late answers.
 */
#include "island/island_page_flags.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "base/guard.h"
#include "base/log.h"
#include "island/overlay_backend_commands.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// The flags are reset on each run, but the listeners are added only while the page's marker is
// unset; otherwise a second injection would relay one interview answer twice. Interview events
// without a surveyId, or raised while the native bridge is missing, are dropped.
constexpr const char* LISTENER_SCRIPT = R"JS(
(function(){
  window.reconnectRequested=false;
  window.openPreferencesRequested=false;
  window.openConnectRequested=false;
  if(!window.__stelvanePageFlagListeners){
    window.__stelvanePageFlagListeners=true;
    var flags=[['connection-error-reconnect-click','reconnectRequested'],
               ['open-preferences','openPreferencesRequested'],
               ['open-connect','openConnectRequested']];
    flags.forEach(function(pair){
      window.addEventListener(pair[0],function(e){
        console.log('[ISLAND] '+pair[0]+' recibido',e&&e.detail);
        window[pair[1]]=true;
      });
    });
    ['interview:answer','interview:skip'].forEach(function(name){
      window.addEventListener(name,function(e){
        try{
          var detail=(e&&e.detail)||{};
          if(!detail.surveyId) return;
          var n=window.stelvaneNative;
          if(n&&typeof n.interviewEvent==='function') n.interviewEvent(name,JSON.stringify(detail));
        }catch(err){ console.warn('[ISLAND] '+name+' relay failed:',err); }
      });
    });
  }
  console.log('[ISLAND] listener de reconexión configurado');
})();
)JS";

// One flag per poll, in fixed order: with reconnect and connect both raised, the first tick
// returns RECONNECT_REQUESTED and the next OPEN_CONNECT_REQUESTED. Clearing before returning
// reports a click once; repeated clicks between two ticks merge into one.
constexpr const char* POLL_SCRIPT = R"JS(
(function(){
  if(window.reconnectRequested===true){ window.reconnectRequested=false; return 'RECONNECT_REQUESTED'; }
  if(window.openPreferencesRequested===true){ window.openPreferencesRequested=false; return 'OPEN_PREFERENCES_REQUESTED'; }
  if(window.openConnectRequested===true){ window.openConnectRequested=false; return 'OPEN_CONNECT_REQUESTED'; }
  return null;
})();
)JS";

}  // namespace

std::string island_page_flag_listener_script() {
    return LISTENER_SCRIPT;
}

std::string island_page_flag_poll_script() {
    return POLL_SCRIPT;
}

// The constructor makes the overlay its parent, so the object created here is found by the next
// call and deleted along with the overlay.
IslandPageFlagPoll& IslandPageFlagPoll::of(TransparentOverlay& overlay) {
    auto* found = overlay.findChild<IslandPageFlagPoll*>(QString(), Qt::FindDirectChildrenOnly);
    return found ? *found : *new IslandPageFlagPoll(overlay);
}

IslandPageFlagPoll::IslandPageFlagPoll(TransparentOverlay& overlay) : QObject(&overlay), overlay_(overlay) {}

// False before the first successful setup as well as after stop().
bool IslandPageFlagPoll::polling() const {
    return reconnect_timer_ && reconnect_timer_->isActive();
}

void IslandPageFlagPoll::stop() {
    // Stopping the timer alone would not do: a script answer may still be on its way, and a later
    // page load may call the setup again. Nothing sets this back to false.
    stopped_ = true;
    if (reconnect_timer_) reconnect_timer_->stop();
}

void IslandPageFlagPoll::setup_connection_error_listener() {
    if (stopped_) return;
    try {
        QWebEngineView* view = overlay_.web_view();
        // Leaves before the timer is started; one already running from an earlier load keeps
        // going.
        if (!view || !view->page()) {
            print_line("[ISLAND] ⚠️ WebView no disponible para configurar listener");
            return;
        }
        view->page()->runJavaScript(QString::fromStdString(island_page_flag_listener_script()));
        print_line("[ISLAND] ✅ Listener de reconexión configurado");
    } catch (...) {
        print_line("[ISLAND] ❌ Error configurando listener de reconexión: " + current_exception_message());
        return;
    }
    try {
        if (!reconnect_timer_) {
            // Created once and owned by the overlay. Using this object as the connection's context
            // ends the callback with it, even if the timer lives longer.
            reconnect_timer_ = new QTimer(&overlay_);
            reconnect_timer_->setInterval(POLL_INTERVAL_MS);
            overlay_.set_overlay_timer("reconnect_timer", reconnect_timer_);
            connect(reconnect_timer_, &QTimer::timeout, this, [this] { check_reconnect_events(); });
        }
        // Restarting the same timer: a reload never adds a second poll.
        reconnect_timer_->start();
        print_line("[ISLAND] ✅ Timer de eventos de reconexión configurado");
    } catch (...) {
        print_line("[ISLAND] ❌ Error configurando timer de reconexión: " + current_exception_message());
    }
}

void IslandPageFlagPoll::check_reconnect_events() {
    try {
        if (stopped_ || !overlay_._webview_available()) return;
        QWebEngineView* view = overlay_.web_view();
        if (!view || !view->page()) return;
        // The answer comes after this method has returned, when the object may be gone; the
        // guarded pointer is null then. The stop flag is checked again for the same delay.
        QPointer<IslandPageFlagPoll> self(this);
        view->page()->runJavaScript(QString::fromStdString(island_page_flag_poll_script()),
                                    [self](const QVariant& result) {
                                        guarded("page flag result", [&] {
                                            if (self && !self->stopped_)
                                                self->on_poll_result(result.toString().toStdString());
                                        });
                                    });
    } catch (...) {
        print_line("[ISLAND] ❌ Error verificando eventos de reconexión: " + current_exception_message());
    }
}

// The texts must match those in the poll script exactly. An answer without a flag matches no
// branch and does nothing.
void IslandPageFlagPoll::on_poll_result(const std::string& result) {
    // Dereferenced without a check, so the overlay must have its controller before the first
    // answer arrives.
    OverlayController& controller = *overlay_.subsystems().controller;
    if (result == "RECONNECT_REQUESTED") {
        print_line("[ISLAND] 🔄 Evento de reconexión detectado desde JavaScript");
        controller.handle_reconnect_request(overlay_);
    } else if (result == "OPEN_PREFERENCES_REQUESTED") {
        print_line("[ISLAND] ⚙️ Botón Opciones detectado - abriendo preferencias en webview");
        controller.open_preferences(overlay_, "/preferences");
    } else if (result == "OPEN_CONNECT_REQUESTED") {
        print_line("[ISLAND] 🔗 Botón Connect detectado - abriendo wizard de conexión");
        controller.open_connect(overlay_);
    }
}

}  // namespace stelvane
