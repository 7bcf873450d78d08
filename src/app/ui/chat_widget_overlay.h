#pragma once
// The chat panel: a frameless, always-on-top window docked against the left
// or right edge of a monitor's available area. The window never moves while
// the panel slides: only its content host (which carries the chat page) does,
// and the window mask exposes just the rounded panel and the ear. It rests
// collapsed at its ear, slides out on hover and hides again after its delay.
// Its page talks to it through the bridge object of its web channel; events
// reach the page one script at a time through its delivery. User-interface
// thread only, but for the viewer-profile workers, which only emit a signal.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/chat_widget_panel.h"
#include "base/json.h"

class QPropertyAnimation;
class QScreen;
class QTimer;
class QWebEngineView;
class QWebChannel;
class QWebEnginePage;

namespace stelvane {

class ChatWidgetBridge;
class ChatWidgetDelivery;
class ChatWidgetPage;
class ResizeHandle;

class ChatWidgetOverlay final : public QWidget, public ChatWidgetPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatWidgetOverlay)

public:
    static constexpr int CHAT_WIDGET_ANIMATION_MS = 220;
    static constexpr int HOVER_POLL_MS = 120;
    // About a second of polls with the pointer in one place before the poll
    // waits for the pointer's next move instead.
    static constexpr int HOVER_STILL_POLLS = 8;
    static constexpr std::size_t PENDING_EVENTS = 300;
    static constexpr int MAX_RENDERER_RELOADS = 3;  // in a row without the page reaching ready
    static constexpr int RENDERER_RELOAD_DELAY_MS = 250;

    // system_name: the operating system as it names itself ("Darwin" for
    // macOS); empty for the one the program was built for.
    ChatWidgetOverlay(std::string html_url, const Json& settings, ChatWidgetCallbacks callbacks, QWidget* parent,
                      const std::string& system_name = {});
    // Frameless and on top; an ordinary window on macOS (a tool window there
    // hides whenever another application is active), a tool window elsewhere.
    static Qt::WindowFlags window_flags_for(const std::string& system_name);
    ~ChatWidgetOverlay() override;

    // ChatWidgetPanel
    QWidget* panel_window() override { return this; }
    void push_event(const std::string& event, const Json& payload) override;
    bool has_event_room() const override;
    void set_event_room_listener(std::function<void()> listener) override;
    void update_settings(const Json& settings, bool persist) override;
    void show_panel() override;
    void shutdown() override;

    void reveal(const std::string& reason = "hover");
    void conceal(const std::string& reason = "idle");
    void toggle_from_ear();
    void reposition(bool immediate = true) override;
    void push_config() override;
    bool set_stack_topmost(bool topmost) override;
    int content_offset() const override;
    void set_pinned(bool pinned, bool persist = false);
    void set_composer_focused(bool focused);
    void set_auto_hide_seconds(int seconds, bool persist = false);
    void preview_settings(const Json& settings);
    bool notify_highlight(bool reveal_widget, bool flash, bool play_sound);

    // ---- Interactive resize from the targets on the exposed edges.
    void _set_resize_handles_visible(bool visible);
    void _layout_resize_handles();
    bool _begin_interactive_resize(Qt::Edges edges, const QPoint& global_pos);
    void _continue_interactive_resize(const QPoint& global_pos);
    void _finish_interactive_resize();
    bool resize_handles_visible() const { return _resize_handles_visible; }
    const std::vector<ResizeHandle*>& resize_handles() const { return _resize_handles; }
    bool interactive_resizing() const { return _interactive_resizing; }

    // ---- Vertical drag from the page's title bar: the panel follows the
    // system cursor itself until the left button is up.
    bool begin_vertical_drag(int screen_y);
    void _poll_vertical_drag();
    void update_vertical_drag(int screen_y);
    void end_vertical_drag();
    bool vertical_dragging() const { return _vertical_dragging; }
    QTimer* vertical_drag_timer() const { return _vertical_drag_timer; }

    // ---- The native macOS window (level, Spaces, key window); inert elsewhere.
    void* _macos_native_window();
    void _apply_macos_window_config();
    void _make_macos_key_window();

    // ---- Page handshake and delivery.
    void _dispatch(const std::string& event, const Json& payload);
    void on_native_ready();
    void _on_load_finished(bool success);
    Json config_payload() const;
    bool native_ready() const;

    // ---- The page's actions, relayed to the host's callbacks. Failures are
    // logged and answered false (or nothing); none reaches the page.
    bool send_message(const std::string& target, const std::string& text,
                      const std::string& reply_parent_message_id = "", const std::string& attachment_json = "");
    void start_voice_dictation(const std::string& lang, const std::optional<std::string>& device_id);
    void stop_voice_dictation();
    std::string get_system_voice_lang();
    bool request_commands();
    bool open_external_url(const std::string& url);
    bool send_approval(const std::string& approval_id, bool approved, bool remember);
    bool moderate_message(const std::string& action, const std::string& user_id, const std::string& message_id,
                          std::int64_t duration_seconds, const std::string& reason);
    bool follow_user(const std::string& user_id);
    bool lookup_user(const std::string& login);
    bool send_announcement(const std::string& message, const std::string& color = "purple");
    bool update_chat_settings(const Json& settings) override;
    bool execute_builtin_chat_command(const std::string& action, const std::string& value = "");
    bool open_streamlink(const std::string& channel);
    bool request_link_preview(const std::string& url, bool include_thumbnail = false);
    bool request_moderation_authorization();
    void request_viewer_profile(const std::string& twitch_user_id);
    void request_close();

    bool pinned() const;
    int auto_hide_seconds() const;
    std::string anchor_side() const override;
    QScreen* _screen() const;
    QPoint _slide_target() const;
    void _settle_slide();
    void _animate_to(const QPoint& target);
    void _sync_window_mask();
    void _poll_hover();
    // Hover polls run so far, and whether the poll waits for the pointer now.
    int hover_polls() const { return hover_polls_; }
    bool hover_asleep() const { return hover_asleep_; }
    void _guard_slide_position();
    // Moves the window to a monitor of another X screen; nothing within one desktop.
    void _settle_on_screen(QScreen* target);

    // ---- State, and the seams tests drive the hover poll through.
    bool hidden() const { return _hidden; }
    double hide_deadline() const { return _hide_deadline; }
    bool shutting_down() const { return _shutting_down; }
    const Json& settings() const { return _settings; }
    QWidget* content_host() const { return content_host_; }
    QPropertyAnimation* animation() const { return animation_; }
    QWebEngineView* web_view() const { return view_; }
    const std::deque<std::pair<std::string, Json>>& pending_events() const;
    ChatWidgetDelivery& delivery() const { return *delivery_; }
    ChatWidgetBridge* bridge() const { return bridge_; }
    QWebEnginePage* page() const override;
    const std::string& html_url() const { return html_url_; }
    // Seconds of a monotonic clock; the pointer in global coordinates.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
    void set_pointer_source(std::function<QPoint()> pointer) { pointer_ = std::move(pointer); }
    // The application's mouse buttons as the vertical drag reads them.
    void set_mouse_buttons_source(std::function<Qt::MouseButtons()> buttons) { buttons_ = std::move(buttons); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Targets {
        QPoint window;
        QPoint revealed;
        QPoint collapsed;
    };
    Targets _geometry_targets();
    void _on_animation_finished();
    double now() const;
    QPoint pointer_pos() const;
    void _on_render_process_terminated();
    void _open_moderation_authorization();
    void _invoke_close_widget();
    // With the pointer still (over nothing the poll watches) the poll stops
    // until the pointer moves or, when one is set, the hide deadline comes.
    void _rest_hover_if_still(const QPoint& pointer, std::optional<double> deadline);
    // The poll runs again: the pointer moved, or the panel's state changed.
    void _wake_hover(bool pointer_moved);
    void _deliver_viewer_profile(const std::string& user_id, const Json& profile);
    void _notify_settings_changed();

    const std::string html_url_;
    Json _settings;
    ChatWidgetCallbacks callbacks_;
    bool _hidden = true;
    bool _composer_focused = false;
    double _hide_deadline = 0.0;
    bool _shutting_down = false;
    bool _interactive_resizing = false;
    bool _vertical_dragging = false;
    std::vector<ResizeHandle*> _resize_handles;
    bool _resize_handles_visible = false;
    Qt::Edges _resize_edges;
    QPoint _resize_start_global;
    QRect _resize_start_geometry;
    int _vertical_drag_start_screen_y = 0;
    int _vertical_drag_start_top = 0;
    QTimer* _vertical_drag_timer = nullptr;
    bool _moderation_authorization_pending = false;
    int renderer_reloads_ = 0;
    QWidget* content_host_ = nullptr;
    QWebEngineView* view_ = nullptr;
    ChatWidgetPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    ChatWidgetBridge* bridge_ = nullptr;
    ChatWidgetDelivery* delivery_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
    QTimer* hover_timer_ = nullptr;
    QTimer* hover_wake_timer_ = nullptr;
    int hover_polls_ = 0;
    bool hover_asleep_ = false;
    std::optional<QPoint> hover_still_at_;
    int hover_still_polls_ = 0;
    QPointer<QObject> hover_watch_;
    std::function<double()> clock_;
    std::function<QPoint()> pointer_;
    std::function<Qt::MouseButtons()> buttons_;
};

}  // namespace stelvane
