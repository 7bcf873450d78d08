// The chat page's handshake and the panel's side of event delivery: the
// bootstrap after each load of the chat page's own origin, ready (settings,
// visibility, replay), events in, and the renderer's end.
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/chat_widget_placement.h"
#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_overlay.h"
#include "app/ui/chat_widget_page.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/panel_window_native.h"

namespace stelvane {

namespace {

// Runs after Qt's channel client in the chat page: the bridge as
// window.diduzUhatNative, the page's listeners told, then native code.
constexpr const char* CHAT_WIDGET_BOOTSTRAP_SCRIPT =
    "(function(){if(!(window.qt&&qt.webChannelTransport))return;"
    "new QWebChannel(qt.webChannelTransport,function(channel){"
    "window.diduzUhatNative=channel.objects.chatWidget;"
    "window.dispatchEvent(new CustomEvent('stelvane-chat-native-ready'));"
    "window.diduzUhatNative.ready();});})();";

}  // namespace

// An event that comes before the bridge is up is buffered without a reveal. It passes through here
// again when on_native_ready replays it, so the auto-reveal rule is applied then. A name left
// blank by stripping is dropped.
void ChatWidgetOverlay::push_event(const std::string& raw_event, const Json& payload) {
    if (_shutting_down) return;
    const std::string event = py_strip(raw_event);
    if (event.empty()) return;
    // The page's bridge is not there yet: the newest events wait for it.
    if (!delivery_->ready()) {
        delivery_->buffer(event, payload);
        return;
    }
    _dispatch(event, payload);
    // The reveal follows the dispatch, so the event is handed over before the visibility change.
    // It does nothing while the panel is not shown.
    if (chat_widget_auto_reveals_for_event(_settings, Json(event))) reveal("important-event");
}

// Answers true after shutdown as well: push_event drops events from then on, so a caller waiting
// for room is not held up.
bool ChatWidgetOverlay::has_event_room() const {
    return _shutting_down || delivery_->has_room();
}

void ChatWidgetOverlay::set_event_room_listener(std::function<void()> listener) {
    delivery_->set_room_listener(std::move(listener));
}

void ChatWidgetOverlay::_dispatch(const std::string& event, const Json& payload) {
    if (_shutting_down) return;
    delivery_->dispatch(event, payload);
}

Json ChatWidgetOverlay::config_payload() const {
    Json payload = _settings;
    const ChatScreenList screens = read_chat_screens();
    std::string active;
    if (QScreen* screen = _screen()) {
        // Qt's screen index is used in the list from read_chat_screens, so both must keep the same
        // order. If the index falls outside that list the name stays empty, as it does with no
        // screen.
        const int index = static_cast<int>(QGuiApplication::screens().indexOf(screen));
        if (index >= 0 && index < static_cast<int>(screens.screens.size()))
            active = chat_screen_identifier(screens.screens[static_cast<std::size_t>(index)]);
    }
    payload["activeScreenName"] = active;
    payload["availableScreens"] = chat_screen_options(screens);
    return payload;
}

void ChatWidgetOverlay::push_config() {
    if (_shutting_down) return;
    _dispatch("chat:widget:config", config_payload());
}

// The order matters: without mark_ready first, the replayed events would go back into the buffer,
// and settings and visibility must go out before any held event. The reload count returns to 0
// because the page has come up.
void ChatWidgetOverlay::on_native_ready() {
    if (_shutting_down) return;
    delivery_->mark_ready();
    renderer_reloads_ = 0;
    push_config();
    _dispatch("chat:widget:visibility", {{"hidden", _hidden}, {"reason", "bootstrap"}});
    for (auto& [event, payload] : delivery_->take_buffered()) push_event(event, payload);
    // The native macOS window settings, once the web channel call has returned.
    if (panel_window_native().available())
        QTimer::singleShot(0, this, [this] { guarded("chat widget macOS", [&] { _apply_macos_window_config(); }); });
}

void ChatWidgetOverlay::_on_load_finished(bool success) {
    if (!success || _shutting_down) {
        log_error("[CHAT_WIDGET] No se pudo cargar %s", {Json(html_url_)});
        return;
    }
    // The bridge is published only into the chat page's own origin.
    const QUrl shown = page_->url();
    if (!is_same_chat_origin(shown, page_->chat_page_url())) {
        log_warning("[CHAT_WIDGET] Página de otro origen sin bridge: %s",
                    {Json(shown.toDisplayString().toStdString())});
        return;
    }
    try {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            log_error("[CHAT_WIDGET] No se pudo abrir qwebchannel.js");
            return;
        }
        const QString client = QString::fromUtf8(file.readAll());
        file.close();
        // Client and bootstrap run as one script, so QWebChannel is defined when the bootstrap
        // uses it. The main world is where the page's own scripts run, which lets them see
        // window.diduzUhatNative.
        page_->runJavaScript(client + QStringLiteral("\n") + QString::fromLatin1(CHAT_WIDGET_BOOTSTRAP_SCRIPT),
                             QWebEngineScript::MainWorld);
    } catch (...) {
        log_exception("[CHAT_WIDGET] Error inicializando bridge: %s", {Json(current_exception_message())});
    }
}

void ChatWidgetOverlay::_on_render_process_terminated() {
    if (_shutting_down) return;
    delivery_->on_renderer_terminated();
    // Three terminations in a row are each answered with a reload, taking the count from 0 to 3; a
    // fourth without ready in between is only logged.
    if (renderer_reloads_ >= MAX_RENDERER_RELOADS) {
        log_error("[CHAT_WIDGET] El proceso de render terminó de nuevo; no se recarga la página");
        return;
    }
    ++renderer_reloads_;
    log_warning("[CHAT_WIDGET] El proceso de render terminó; recargando la página (%s)", {Json(renderer_reloads_)});
    QPointer<ChatWidgetOverlay> self(this);
    QTimer::singleShot(RENDERER_RELOAD_DELAY_MS, this, [self] {
        // A shutdown may fall within the 250 ms delay and sets view_ to null, so the state is
        // checked again before loading.
        if (self && !self->_shutting_down && self->view_)
            self->view_->setUrl(QUrl(QString::fromStdString(self->html_url_)));
    });
}

}  // namespace stelvane
