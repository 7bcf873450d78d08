#include "island/controller/island_page_flags.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>

#include "base/guard.h"
#include "base/log.h"
#include "island/connection/overlay_backend_commands.h"
#include "island/overlay_parts.h"
#include "island/overlay_subsystems.h"
#include "island/transparent_overlay.h"

namespace stelvane {

namespace {

// The flags are accessors: whoever sets one (the listeners, or page code
// writing the flag itself) also tells the bridge, so once the page has said
// that it reports them, a tick with nothing reported needs no script.
constexpr const char* LISTENER_SCRIPT_HEAD = R"JS(
(function(){
  var watch=window.__stelvanePageFlags;
  if(!watch){
    watch=window.__stelvanePageFlags={generation:0,values:{}};
    var bridge=function(){var n=window.stelvaneNative;return n&&typeof n.pageFlagRaised==='function'?n:null;};
    watch.raised=function(){var n=bridge();if(n)n.pageFlagRaised(watch.generation);};
    watch.reporting=function(){var n=bridge();if(n)n.pageFlagsReported(watch.generation);};
    ['reconnectRequested','openPreferencesRequested','openConnectRequested'].forEach(function(key){
      watch.values[key]=window[key];
      Object.defineProperty(window,key,{configurable:false,enumerable:true,
        get:function(){return watch.values[key];},
        set:function(v){watch.values[key]=v;if(v===true)watch.raised();}});
    });
  }
  watch.generation=)JS";

constexpr const char* LISTENER_SCRIPT_TAIL = R"JS(;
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

// With no flag raised it also tells the bridge, when there is one, that the
// page reports its flags: from then on every raise reaches native code.
constexpr const char* POLL_SCRIPT = R"JS(
(function(){
  if(window.reconnectRequested===true){ window.reconnectRequested=false; return 'RECONNECT_REQUESTED'; }
  if(window.openPreferencesRequested===true){ window.openPreferencesRequested=false; return 'OPEN_PREFERENCES_REQUESTED'; }
  if(window.openConnectRequested===true){ window.openConnectRequested=false; return 'OPEN_CONNECT_REQUESTED'; }
  var watch=window.__stelvanePageFlags;
  if(watch) watch.reporting();
  return null;
})();
)JS";

}  // namespace

std::string island_page_flag_listener_script(int generation) {
    return std::string(LISTENER_SCRIPT_HEAD) + std::to_string(generation) + LISTENER_SCRIPT_TAIL;
}

std::string island_page_flag_poll_script() {
    return POLL_SCRIPT;
}

IslandPageFlagPoll& IslandPageFlagPoll::of(TransparentOverlay& overlay) {
    return overlay.parts().page_flags();
}

IslandPageFlagPoll* IslandPageFlagPoll::find(TransparentOverlay& overlay) {
    return overlay.parts().page_flags_if_any();
}

IslandPageFlagPoll::IslandPageFlagPoll(TransparentOverlay& overlay) : QObject(nullptr), overlay_(overlay) {}

void IslandPageFlagPoll::forget_page() {
    // Notes of the document before carry the old generation and are ignored.
    ++generation_;
    reported_ = false;
    maybe_raised_ = true;
    wake();
}

void IslandPageFlagPoll::page_flag_raised(int generation) {
    if (generation != generation_) return;
    ++raised_notes_;
    maybe_raised_ = true;
    wake();
}

// The poll rests while the page reports and nothing is raised (an idle
// island wakes nobody once a second); a raise or a new document starts it
// again, and its next tick reads the flag.
void IslandPageFlagPoll::wake() {
    if (!stopped_ && reconnect_timer_ && !reconnect_timer_->isActive()) reconnect_timer_->start();
}

void IslandPageFlagPoll::page_flags_reported(int generation) {
    if (generation == generation_) reported_ = true;
}

bool IslandPageFlagPoll::polling() const {
    return reconnect_timer_ && reconnect_timer_->isActive();
}

void IslandPageFlagPoll::stop() {
    stopped_ = true;
    if (reconnect_timer_) reconnect_timer_->stop();
}

void IslandPageFlagPoll::setup_connection_error_listener() {
    if (stopped_) return;
    try {
        QWebEngineView* view = overlay_.web_view();
        if (!view || !view->page()) {
            print_line("[ISLAND] ⚠️ WebView no disponible para configurar listener");
            return;
        }
        if (!watched_page_) {
            // A new document or a dead renderer: poll every tick until the page says it reports again.
            watched_page_ = view->page();
            connect(watched_page_, &QWebEnginePage::loadStarted, this, [this] { forget_page(); });
            connect(watched_page_, &QWebEnginePage::renderProcessTerminated, this, [this] { forget_page(); });
        }
        forget_page();
        view->page()->runJavaScript(QString::fromStdString(island_page_flag_listener_script(generation_)));
        print_line("[ISLAND] ✅ Listener de reconexión configurado");
    } catch (...) {
        print_line("[ISLAND] ❌ Error configurando listener de reconexión: " + current_exception_message());
        return;
    }
    try {
        if (!reconnect_timer_) {
            reconnect_timer_ = new QTimer(&overlay_);
            reconnect_timer_->setInterval(POLL_INTERVAL_MS);
            overlay_.timers().reconnect = reconnect_timer_;
            connect(reconnect_timer_, &QTimer::timeout, this, [this] { check_reconnect_events(); });
        }
        // Restarting the same timer: a reload never adds a second poll.
        reconnect_timer_->start();
        share_pointer_wake_ups();
        print_line("[ISLAND] ✅ Timer de eventos de reconexión configurado");
    } catch (...) {
        print_line("[ISLAND] ❌ Error configurando timer de reconexión: " + current_exception_message());
    }
}

// Qt lets a coarse timer drift by up to 5 % to land on round fractions of the
// monotonic second: the 200 ms pointer check settles on multiples of 200 ms,
// this 1 s poll on the nearest whole or half second. On a half second it wakes
// the program on its own, once a second. Started in the half that settles on
// the half second, the first tick comes early instead, just past a whole
// second, and the poll restarts there: every later tick then falls due
// together with a pointer tick and shares its wake-up.
void IslandPageFlagPoll::share_pointer_wake_ups() {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const int fraction = static_cast<int>(now % 1000);
    const int setup = ++phase_setups_;
    if (fraction < 250 || fraction >= 750) return;  // settles on the whole second by itself
    QTimer::singleShot(PHASE_MARGIN_MS + 1000 - fraction, Qt::PreciseTimer, this, [this, setup] {
        guarded("page flag phase", [&] {
            if (setup != phase_setups_ || stopped_ || !reconnect_timer_ || !reconnect_timer_->isActive()) return;
            reconnect_timer_->start();
            check_reconnect_events();
        });
    });
}

void IslandPageFlagPoll::check_reconnect_events() {
    try {
        if (stopped_ || !overlay_._webview_available()) return;
        QWebEngineView* view = overlay_.web_view();
        if (!view || !view->page()) return;
        // The page reports every raise through the bridge and none came since the last empty poll.
        if (reported_ && !maybe_raised_) {
            if (reconnect_timer_) reconnect_timer_->stop();
            return;
        }
        ++polls_sent_;
        QPointer<IslandPageFlagPoll> self(this);
        const int generation = generation_;
        const std::int64_t notes = raised_notes_;
        view->page()->runJavaScript(
            QString::fromStdString(island_page_flag_poll_script()), [self, generation, notes](const QVariant& result) {
                guarded("page flag result", [&] {
                    if (!self || self->stopped_) return;
                    const std::string text = result.toString().toStdString();
                    // Nothing raised, and no raise reported since this poll left: the next ticks may rest.
                    if (text.empty()) {
                        if (self->reported_ && generation == self->generation_ && notes == self->raised_notes_)
                            self->maybe_raised_ = false;
                    }
                    self->on_poll_result(text);
                });
            });
    } catch (...) {
        print_line("[ISLAND] ❌ Error verificando eventos de reconexión: " + current_exception_message());
    }
}

void IslandPageFlagPoll::on_poll_result(const std::string& result) {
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
