#pragma once
// The chat panel: a frameless, always-on-top window docked against the left
// or right edge of a monitor's available area. The window never moves while
// the panel slides: only its content host (which carries the chat page) does,
// and the window mask exposes just the rounded panel and the ear. It rests
// collapsed at its ear, slides out on hover and hides again after its delay.
// User-interface thread only.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "app/ui/chat_widget_panel.h"
#include "base/json.h"

class QPropertyAnimation;
class QScreen;
class QTimer;
class QWebEngineView;

namespace stelvane {

class ChatWidgetOverlay final : public QWidget, public ChatWidgetPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatWidgetOverlay)

public:
    static constexpr int CHAT_WIDGET_ANIMATION_MS = 220;
    static constexpr int HOVER_POLL_MS = 120;
    static constexpr std::size_t PENDING_EVENTS = 300;

    ChatWidgetOverlay(std::string html_url, const Json& settings, ChatWidgetCallbacks callbacks, QWidget* parent);
    ~ChatWidgetOverlay() override;

    // ChatWidgetPanel
    QWidget* panel_window() override { return this; }
    void push_event(const std::string& event, const Json& payload) override;
    void update_settings(const Json& settings, bool persist) override;
    void show_panel() override;
    void shutdown() override;

    void reveal(const std::string& reason = "hover");
    void conceal(const std::string& reason = "idle");
    void toggle_from_ear();
    void reposition(bool immediate = true);
    void set_pinned(bool pinned, bool persist = false);
    void set_composer_focused(bool focused);

    bool pinned() const;
    int auto_hide_seconds() const;
    std::string anchor_side() const;
    QScreen* _screen() const;
    QPoint _slide_target() const;
    void _settle_slide();
    void _animate_to(const QPoint& target);
    void _sync_window_mask();
    void _poll_hover();
    void _guard_slide_position();

    // ---- State, and the seams tests drive the hover poll through.
    bool hidden() const { return _hidden; }
    double hide_deadline() const { return _hide_deadline; }
    bool shutting_down() const { return _shutting_down; }
    const Json& settings() const { return _settings; }
    QWidget* content_host() const { return content_host_; }
    QPropertyAnimation* animation() const { return animation_; }
    QWebEngineView* web_view() const { return view_; }
    const std::deque<std::pair<std::string, Json>>& pending_events() const { return pending_; }
    // Seconds of a monotonic clock; the pointer in global coordinates.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
    void set_pointer_source(std::function<QPoint()> pointer) { pointer_ = std::move(pointer); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Targets {
        QPoint window;
        QPoint revealed;
        QPoint collapsed;
    };
    Targets _geometry_targets();
    void _on_animation_finished();
    double now() const;

    const std::string html_url_;
    Json _settings;
    ChatWidgetCallbacks callbacks_;
    bool _hidden = true;
    bool _composer_focused = false;
    double _hide_deadline = 0.0;
    bool _shutting_down = false;
    bool _interactive_resizing = false;
    bool _vertical_dragging = false;
    bool _native_ready = false;
    std::deque<std::pair<std::string, Json>> pending_;
    QWidget* content_host_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
    QTimer* hover_timer_ = nullptr;
    std::function<double()> clock_;
    std::function<QPoint()> pointer_;
};

}  // namespace stelvane
