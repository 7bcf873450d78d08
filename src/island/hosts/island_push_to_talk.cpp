/*
 * Turns holding Shift+F1 into begin and end calls in the island page, and prints a line for mouse
 * presses. Key events update two held flags; F1 pressed with Shift opens a turn, and the turn
 * closes once both keys are up. The page's cancel and the program losing the keyboard close it
 * early as cancelled. All paths end in _ptt_end_turn, which sends at most one end per begin.
 */
#include "island/hosts/island_push_to_talk.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "backend/simple_websocket_client.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/text.h"
#include "island/hosts/island_hosts_host.h"

namespace stelvane {

IslandPushToTalk::IslandPushToTalk(IslandHostsHost& overlay) : overlay_(overlay) {}

IslandPushToTalk::~IslandPushToTalk() = default;

void IslandPushToTalk::install() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        // A plain core application has no activation state to follow, so only the event filter is
        // installed for it.
        if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
            connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                guarded("ptt focus", [&] { _on_application_state_changed(state); });
            });
        }
    }
    overlay_.island_window().installEventFilter(this);
    if (QWebEngineView* view = overlay_.web_view()) view->installEventFilter(this);
}

bool IslandPushToTalk::eventFilter(QObject* watched, QEvent* event) {
    // An event reaches this filter once as the application's and again as
    // its receiver's: the handling below gives the same answer every time.
    guarded("ptt filter", [&] {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Shift) {
                    // F1 without Shift is ignored entirely and does not even count as held.
                    _ptt_shift_down = true;
                } else if (key->key() == Qt::Key_F1 && (key->modifiers() & Qt::ShiftModifier)) {
                    _ptt_f1_down = true;
                    // A held key repeats its press. Only the first one may open a turn, so a turn
                    // refused then is not opened midway by a repeat.
                    if (!key->isAutoRepeat()) _ptt_begin();
                }
                break;
            }
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Shift) {
                    _ptt_shift_down = false;
                    _ptt_on_keys_released();
                } else if (key->key() == Qt::Key_F1) {
                    // No modifier test here, unlike the press: Shift may already have been let go.
                    _ptt_f1_down = false;
                    _ptt_on_keys_released();
                }
                break;
            }
            case QEvent::MouseButtonPress:
                click_line(watched, event);
                break;
            default:
                break;
        }
    });
    // The base filter returns false, so keys and clicks still reach their receivers.
    return QObject::eventFilter(watched, event);
}

void IslandPushToTalk::click_line(QObject* watched, QEvent* event) {
    // The application filter also sees events for objects that are not widgets, for which the cast
    // below would be invalid.
    if (!watched->isWidgetType()) return;
    auto* widget = static_cast<QWidget*>(watched);
    const QPoint local = static_cast<QMouseEvent*>(event)->position().toPoint();
    QWebEngineView* view = overlay_.web_view();
    // The engine takes input on the view's render widget.
    const bool on_view = view && (widget == view || widget == view->focusProxy());
    if (on_view) {
        // Page clicks are given in island window coordinates, other clicks in those of the widget
        // hit. With the view at (10,20) in the window, a press at (5,5) on it prints (15,25).
        const QPoint at = overlay_.island_window().mapFromGlobal(widget->mapToGlobal(local));
        print_line("[EVENT] Click en WEBVIEW (" + std::to_string(at.x()) + "," + std::to_string(at.y()) + ")");
        // The element probe for a press on the page runs in the mouse forwarding.
    } else {
        print_line("[EVENT] Click en WINDOW (" + std::to_string(local.x()) + "," + std::to_string(local.y()) + ")");
    }
}

// Needs a client, a non-empty current stream id and a stream not manually detached. Whether the
// connection is up is not asked.
bool IslandPushToTalk::_ptt_is_allowed() const {
    SimpleWebSocketClient* client = overlay_.ws_client();
    if (!client) return false;
    const BackendHandlerState& state = client->core().handler_state();
    const std::optional<std::string> stream = state.current_stream_id();
    return stream && !stream->empty() && !state.manual_stream_detached();
}

void IslandPushToTalk::_ptt_begin() {
    if (_ptt_blocked || _ptt_session) return;
    if (!_ptt_is_allowed()) return;
    _ptt_session = true;
    _ptt_user_cancelled = false;
    _inject_ptt_js("begin");
}

void IslandPushToTalk::_ptt_on_keys_released() {
    // Letting go of one key does not end the turn: with Shift up and F1 still held this returns,
    // and the release of F1 then ends it.
    if (_ptt_shift_down || _ptt_f1_down) return;
    if (_ptt_blocked) _ptt_blocked = false;
    const bool cancel = _ptt_user_cancelled;
    _ptt_user_cancelled = false;
    _ptt_end_turn(cancel);
}

void IslandPushToTalk::_ptt_end_turn(bool cancel) {
    if (!_ptt_session) return;
    // Cleared before the script is sent, so a repeated release or cancel finds no turn and sends
    // nothing.
    _ptt_session = false;
    Json detail = Json::object();
    detail["submit"] = !cancel;
    detail["cancel"] = cancel;
    _inject_ptt_js("end", detail);
}

void IslandPushToTalk::_ptt_cancel_from_ui() {
    // Pressing F1 again while Shift stays down must not reopen the turn, so the block lasts until
    // both keys are up. That release then finds no turn to end.
    _ptt_blocked = true;
    _ptt_user_cancelled = true;
    _ptt_end_turn(true);
}

void IslandPushToTalk::_on_application_state_changed(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) return;
    // A turn never outlives the keyboard leaving the program: the releases
    // would go to the other application and the microphone would stay open.
    _ptt_shift_down = false;
    _ptt_f1_down = false;
    _ptt_blocked = false;
    _ptt_user_cancelled = false;
    _ptt_end_turn(true);
}

void IslandPushToTalk::_inject_ptt_js(const std::string& fn_name, const Json& detail) {
    try {
        if (!overlay_._webview_available()) return;
        QWebEnginePage* page = overlay_.web_view()->page();
        if (!page) return;
        const std::string encoded = detail.is_null() ? std::string("{}") : py_dumps(detail);
        std::string script;
        if (fn_name == "begin") {
            script = BEGIN_SCRIPT;
        } else if (fn_name == "end") {
            // A page that has not defined the function ignores the call. A normal release passes
            // submit true and cancel false.
            script = "window.__vtPttEnd && window.__vtPttEnd(" + encoded + ");";
        } else {
            return;
        }
        page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
    } catch (...) {
        log_error("[PTT] inject failed: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
