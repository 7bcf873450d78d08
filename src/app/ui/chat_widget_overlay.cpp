/*
 * Runs the docked chat panel: it builds the window, web view and timers, slides the content
 * between open and ear, and decides from the pointer when to do so. The shared state is _settings,
 * _hidden and _hide_deadline, where 0.0 means no deadline. Opening and hiding set _hidden first,
 * then place the window, start the slide and tell the page, while each step of the slide renews
 * the window mask. A repeating poll compares pointer and deadline, and sleeps once the pointer
 * rests, so code that changes what it depends on has to wake it.
 */
#include "app/ui/chat_widget_overlay.h"

#include <QCursor>
#include <QEasingCurve>
#include <QFile>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>

#include "app/helpers/chat_widget_config.h"
#include "app/helpers/chat_widget_geometry.h"
#include "app/helpers/chat_widget_placement.h"
#include "app/helpers/web_settings.h"
#include "app/ui/chat_resize_handle.h"
#include "app/ui/chat_widget_bridge.h"
#include "app/ui/chat_widget_delivery.h"
#include "app/ui/chat_widget_page.h"
#include "app/ui/chat_widget_shape.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"
#include "platform/native_windows.h"
#include "platform/pointer_activity_watch.h"

namespace stelvane {

namespace {

// A steady clock, so that setting the system time neither hides the panel early nor keeps it open.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Qt::WindowFlags ChatWidgetOverlay::window_flags_for(const std::string& system_name) {
#ifdef Q_OS_MACOS
    const bool macos = system_name.empty() || system_name == "Darwin";
#else
    // An empty name means macOS only in a build for it; "Darwin" selects the macOS flags in either
    // build.
    const bool macos = system_name == "Darwin";
#endif
    return (macos ? Qt::Window : Qt::Tool) | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

ChatWidgetOverlay::ChatWidgetOverlay(std::string html_url, const Json& settings, ChatWidgetCallbacks callbacks,
                                     QWidget* parent, const std::string& system_name)
    : QWidget(parent, window_flags_for(system_name)),
      html_url_(std::move(html_url)),
      _settings(normalize_chat_widget_settings(settings)),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("diduzUhatWidget"));
    // Only the rounded panel paints: no system background behind the transparent page.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(CHAT_WIDGET_WINDOW_MIN_WIDTH, CHAT_WIDGET_WINDOW_MIN_HEIGHT);
    setMaximumSize(CHAT_WIDGET_WINDOW_MAX_WIDTH, CHAT_WIDGET_WINDOW_MAX_HEIGHT);
    content_host_ = new QWidget(this);
    content_host_->setAttribute(Qt::WA_TranslucentBackground);
    content_host_->setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QVBoxLayout(content_host_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new QWebEngineView(content_host_);
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->setMouseTracking(true);
    // The page is a child of the view and the channel a child of the page, so deleting the view in
    // shutdown takes all three.
    page_ = new ChatWidgetPage(QWebEngineProfile::defaultProfile(), QUrl(QString::fromStdString(html_url_)), view_);
    page_->setBackgroundColor(Qt::transparent);
    view_->setPage(page_);
    // No local storage: the page keeps no settings of its own, they come with every configuration push.
    QWebEngineSettings* web_settings = view_->settings();
    safe_set_attribute(web_settings, QWebEngineSettings::ShowScrollBars, false);
    safe_set_attribute(web_settings, QWebEngineSettings::JavascriptEnabled, true);
    safe_set_attribute(web_settings, QWebEngineSettings::LocalStorageEnabled, false);
    apply_webview_performance_settings(view_);
    layout->addWidget(view_);
    delivery_ = new ChatWidgetDelivery(this);
    delivery_->set_page(page_);
    bridge_ = new ChatWidgetBridge(this);
    channel_ = new QWebChannel(page_);
    // The name must match channel.objects.chatWidget in the bootstrap script, or the page finds no
    // bridge.
    channel_->registerObject(QStringLiteral("chatWidget"), bridge_);
    page_->setWebChannel(channel_);
    connect(view_, &QWebEngineView::loadFinished, this,
            [this](bool ok) { guarded("chat widget load", [&] { _on_load_finished(ok); }); });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this] { guarded("chat widget renderer", [&] { _on_render_process_terminated(); }); });
    animation_ = new QPropertyAnimation(content_host_, "pos", this);
    animation_->setDuration(CHAT_WIDGET_ANIMATION_MS);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // The mask depends on the content's x, so it is computed again at each step of the slide.
    connect(animation_, &QPropertyAnimation::valueChanged, this,
            [this] { guarded("chat widget slide", [&] { _sync_window_mask(); }); });
    connect(animation_, &QPropertyAnimation::finished, this,
            [this] { guarded("chat widget slide end", [&] { _on_animation_finished(); }); });
    hover_timer_ = new QTimer(this);
    hover_timer_->setInterval(HOVER_POLL_MS);
    connect(hover_timer_, &QTimer::timeout, this, [this] { guarded("chat widget hover", [&] { _poll_hover(); }); });
    // Runs from construction on; until the panel is visible each poll only counts itself and
    // returns.
    hover_timer_->start();
    hover_wake_timer_ = new QTimer(this);
    hover_wake_timer_->setSingleShot(true);
    // Fires at the hide deadline of a sleeping poll. It restarts the repeating timer, then polls
    // at once instead of waiting another 120 ms.
    connect(hover_wake_timer_, &QTimer::timeout, this, [this] {
        _wake_hover(false);
        guarded("chat widget hover", [&] { _poll_hover(); });
    });
    _vertical_drag_timer = new QTimer(this);
    _vertical_drag_timer->setInterval(16);
    connect(_vertical_drag_timer, &QTimer::timeout, this,
            [this] { guarded("chat widget drag", [&] { _poll_vertical_drag(); }); });
    // Built as for a right-anchored panel; every layout pass sets their edges and cursors.
    const std::array<std::pair<Qt::Edges, Qt::CursorShape>, 6> handles = {{
        {Qt::TopEdge, Qt::SizeVerCursor},
        {Qt::BottomEdge, Qt::SizeVerCursor},
        {Qt::LeftEdge, Qt::SizeHorCursor},
        {Qt::LeftEdge, Qt::SizeHorCursor},
        {Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        {Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
    }};
    for (const auto& [edges, cursor] : handles) _resize_handles.push_back(new ResizeHandle(this, edges, cursor));
    // Collapsed and not shown until the host shows it.
    reposition(true);
    // Loaded last, with the channel and the load signal already connected, so that no finished
    // load is missed.
    view_->setUrl(QUrl(QString::fromStdString(html_url_)));
}

QWebEnginePage* ChatWidgetOverlay::page() const {
    return page_;
}

const std::deque<std::pair<std::string, Json>>& ChatWidgetOverlay::pending_events() const {
    return delivery_->buffered();
}

bool ChatWidgetOverlay::native_ready() const {
    return delivery_->ready();
}

ChatWidgetOverlay::~ChatWidgetOverlay() = default;

double ChatWidgetOverlay::now() const {
    return clock_ ? clock_() : monotonic_seconds();
}

QPoint ChatWidgetOverlay::pointer_pos() const {
    return pointer_ ? pointer_() : QCursor::pos();
}

int ChatWidgetOverlay::content_offset() const {
    return content_host_ ? content_host_->x() : 0;
}

bool ChatWidgetOverlay::pinned() const {
    return chat_setting_pinned(_settings);
}

int ChatWidgetOverlay::auto_hide_seconds() const {
    return chat_setting_auto_hide_seconds(_settings);
}

std::string ChatWidgetOverlay::anchor_side() const {
    return chat_anchor_side(_settings);
}

// Chosen anew on each call from the settings, the provider and the monitors of the moment. Null
// when the choice is outside Qt's list, so callers must check.
QScreen* ChatWidgetOverlay::_screen() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    int provider_index = -1;
    if (callbacks_.screen_provider) {
        try {
            provider_index = static_cast<int>(screens.indexOf(callbacks_.screen_provider()));
        } catch (...) {
            provider_index = -1;  // a failing provider counts as none
        }
    }
    const int index = choose_chat_screen(read_chat_screens(), _settings, provider_index);
    return index >= 0 && index < screens.size() ? screens[index] : nullptr;
}

// Not a plain query: it also resizes the window and the content to the placement. The first point
// is the window's position on the desktop; the other two are positions of the content inside the
// window, open at (0, 0) and collapsed at the offset.
ChatWidgetOverlay::Targets ChatWidgetOverlay::_geometry_targets() {
    std::optional<ScreenRect> available;
    if (QScreen* screen = _screen()) {
        const QRect a = screen->availableGeometry();
        available = ScreenRect{a.x(), a.y(), a.width(), a.height()};
    }
    const ChatPlacement p = chat_placement(_settings, available);
    resize(p.width, p.height);
    content_host_->resize(size());
    return {QPoint(p.x, p.y), QPoint(0, 0), QPoint(p.collapsed_offset, 0)};
}

void ChatWidgetOverlay::reposition(bool immediate) {
    if (_shutting_down) return;
    _wake_hover(false);
    const Targets t = _geometry_targets();
    _settle_on_screen(_screen());
    move(t.window);
    const QPoint target = _hidden ? t.collapsed : t.revealed;
    if (immediate) {
        // Stopped before the move, or a running slide would overwrite the position at its next
        // step. A slide stopped this way does not emit finished, so the mask and the handles are
        // set here.
        animation_->stop();
        content_host_->move(target);
        _sync_window_mask();
        _layout_resize_handles();
        _set_resize_handles_visible(!_hidden);
    } else {
        _animate_to(target);
    }
}

// Where the content should rest now, worked out from the current width. Unlike _geometry_targets
// it resizes nothing, so the hover poll can ask on each turn.
QPoint ChatWidgetOverlay::_slide_target() const {
    if (!_hidden) return QPoint(0, 0);
    const int w = width();
    return QPoint(horizontal_edge_targets(anchor_side().c_str(), 0, w, w, CHAT_WIDGET_EAR_PX).second, 0);
}

void ChatWidgetOverlay::_settle_slide() {
    animation_->stop();
    const QPoint target = _slide_target();
    if (content_host_->pos() != target) content_host_->move(target);
    _sync_window_mask();
}

void ChatWidgetOverlay::_animate_to(const QPoint& target) {
    // Without a distance to cover no slide is started, so its closing work is called directly;
    // otherwise the handles that reveal has just hidden would stay hidden.
    if (content_host_->pos() == target) {
        _sync_window_mask();
        _on_animation_finished();
        return;
    }
    // A reversed slide continues from wherever the content is.
    animation_->stop();
    // Content caught at x = 90 on its way out goes from 90 back to 0, and takes the full 220 ms
    // for it.
    animation_->setStartValue(content_host_->pos());
    animation_->setEndValue(target);
    animation_->start();
}

void ChatWidgetOverlay::_on_animation_finished() {
    _sync_window_mask();
    _layout_resize_handles();
    _set_resize_handles_visible(!_hidden);
    // The web view repaints only what it knows changed; after the content
    // moved, the newly exposed part of the window needs a full paint.
    if (view_) view_->update();
    update();
}

// Cuts the window to what should be seen and take the mouse, then tells the host. It runs at each
// slide step, so the callback should be quick; an exception from it is dropped, which lets the
// slide go on.
void ChatWidgetOverlay::_sync_window_mask() {
    if (_shutting_down) return;
    setMask(chat_widget_mask(width(), height(), anchor_side() == "left", content_host_->x(), _hidden));
    if (callbacks_.geometry_changed) {
        try {
            callbacks_.geometry_changed();
        } catch (...) {
        }
    }
}

void ChatWidgetOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!content_host_) return;
    content_host_->resize(event->size());
    _wake_hover(false);
    // During an edge drag the content stays at the window's origin, its open position, while the
    // size follows.
    if (_interactive_resizing) content_host_->move(0, 0);
    _sync_window_mask();
    _layout_resize_handles();
}

void ChatWidgetOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _wake_hover(false);
}

// Puts the panel at its ear first, so that it slides out from there. show() has to come before
// reveal, which returns at once for a window that is not visible.
void ChatWidgetOverlay::show_panel() {
    if (_shutting_down) return;
    _hidden = true;
    reposition(true);
    show();
    raise();
    reveal("enabled");
}

// Also works on a panel that is already open: the deadline starts afresh and the page is told
// again, but only a real opening is logged. The handles are hidden for the slide and return at its
// end.
void ChatWidgetOverlay::reveal(const std::string& reason) {
    if (_shutting_down || !isVisible()) return;
    const bool was_collapsed = _hidden;
    // Set before the mask and the slide, as both the mask and the closing work read it.
    _hidden = false;
    _set_resize_handles_visible(false);
    const Targets t = _geometry_targets();
    _settle_on_screen(_screen());
    move(t.window);
    _sync_window_mask();
    _animate_to(t.revealed);
    raise();
    // Counted from the start of the slide: at 50.0 s with a delay of 10 the deadline is 60.0.
    if (!pinned()) _hide_deadline = now() + auto_hide_seconds();
    _wake_hover(false);
    _dispatch("chat:widget:visibility", {{"hidden", false}, {"reason", reason}});
    if (was_collapsed) log_info("[CHAT_WIDGET] Abierto desde el borde (%s)", {Json(reason)});
}

// Refused while pinned or being resized or dragged. A focused composer does not block it here; the
// hover poll holds back for that itself, so a click on the ear still hides the panel.
void ChatWidgetOverlay::conceal(const std::string& reason) {
    if (_shutting_down || pinned() || _interactive_resizing || _vertical_dragging || !isVisible() || _hidden) return;
    _hidden = true;
    _hide_deadline = 0.0;
    _wake_hover(false);
    _set_resize_handles_visible(false);
    const Targets t = _geometry_targets();
    _settle_on_screen(_screen());
    move(t.window);
    _animate_to(t.collapsed);
    _dispatch("chat:widget:visibility", {{"hidden", true}, {"reason", reason}});
    log_info("[CHAT_WIDGET] Oculto a oreja (%s)", {Json(reason)});
}

void ChatWidgetOverlay::toggle_from_ear() {
    if (_shutting_down || !isVisible()) return;
    if (_hidden) {
        reveal("ear-click");
    } else if (!pinned()) {
        conceal("ear-click");
    }
}

void ChatWidgetOverlay::set_pinned(bool value, bool persist) {
    // An unchanged value with persist set still goes through, so the host is notified.
    if (value == pinned() && !persist) return;
    set_chat_setting_pinned(_settings, value);
    _hide_deadline = 0.0;
    if (value) {
        // The setting is already stored, so reveal sees a pinned panel and sets no deadline.
        reveal("pinned");
    } else {
        _hide_deadline = now() + auto_hide_seconds();
        _wake_hover(false);
    }
    push_config();
    if (persist) _notify_settings_changed();
}

// Catches a slide that stopped short of its target. A running one is left alone, since its
// position differs from the target by nature.
void ChatWidgetOverlay::_guard_slide_position() {
    if (animation_->state() == QAbstractAnimation::Running) return;
    if (content_host_->pos() == _slide_target()) return;
    log_info("[CHAT_WIDGET] Slide detenido a mitad de camino: reubicando panel");
    _settle_slide();
}

void ChatWidgetOverlay::_poll_hover() {
    ++hover_polls_;
    if (_shutting_down || !isVisible()) return;
    if (_interactive_resizing || _vertical_dragging) {
        // Cleared during a resize or drag, so the first poll afterwards that finds the pointer
        // outside starts a full delay.
        _hide_deadline = 0.0;
        return;
    }
    _guard_slide_position();
    QScreen* screen = _screen();
    if (!screen) return;
    const QPoint pointer = pointer_ ? pointer_() : QCursor::pos();
    if (_hidden) {
        const QRect a = screen->availableGeometry();
        // The ear is centred on the window's height: with y 100, height 600 and an ear 80 high it
        // would span 360 to 440.
        const int ear_top = y() + (height() - CHAT_WIDGET_EAR_HEIGHT) / 2;
        // Allows 2 pixels outside the edge and 6 beyond the ear. QRect::right() is the last pixel
        // inside: for a 1920 wide area starting at 0 it is 1919, so x may run from 1913 less the
        // ear's width up to 1921.
        const bool in_x = anchor_side() == "left"
                              ? pointer.x() >= a.left() - 2 && pointer.x() <= a.left() + CHAT_WIDGET_EAR_PX + 6
                              : pointer.x() >= a.right() - CHAT_WIDGET_EAR_PX - 6 && pointer.x() <= a.right() + 2;
        const bool in_y = pointer.y() >= ear_top && pointer.y() <= ear_top + CHAT_WIDGET_EAR_HEIGHT;
        if (in_x && in_y) {
            reveal("ear-hover");
        } else {
            _rest_hover_if_still(pointer, std::nullopt);
        }
        return;
    }
    // Over the open panel no deadline runs, and the forgotten resting place keeps the poll awake
    // to notice the pointer leaving.
    if (frameGeometry().contains(pointer)) {
        _hide_deadline = 0.0;
        hover_still_at_.reset();
        return;
    }
    if (pinned() || _composer_focused) {
        _hide_deadline = 0.0;
        _rest_hover_if_still(pointer, std::nullopt);
        return;
    }
    const double t = now();
    // The first poll with the pointer outside starts the delay: at 40.0 s with a delay of 5 it is
    // set to 45.0, and the first poll at or after that hides the panel. Coming back over the panel
    // clears it.
    if (_hide_deadline <= 0.0) {
        _hide_deadline = t + auto_hide_seconds();
    } else if (t >= _hide_deadline) {
        conceal("autohide");
        return;
    }
    _rest_hover_if_still(pointer, _hide_deadline);
}

// The first poll at a place only notes it; the eighth after that, about 960 ms later, may put the
// poll to sleep. Without a deadline only activity or a state change wakes it.
void ChatWidgetOverlay::_rest_hover_if_still(const QPoint& pointer, std::optional<double> deadline) {
    if (!hover_still_at_ || *hover_still_at_ != pointer) {
        hover_still_at_ = pointer;
        hover_still_polls_ = 0;
        return;
    }
    if (++hover_still_polls_ < HOVER_STILL_POLLS) return;
    // A test's pointer or clock moves without the window system; a slide or a drag is followed on each poll.
    if (pointer_ || clock_ || _interactive_resizing || _vertical_dragging) return;
    if (animation_->state() == QAbstractAnimation::Running) return;
    PointerActivityWatch* watch = native_windows().pointer_activity_watch();
    // With no watch to report the next move, polling simply goes on.
    if (!watch) return;
    // Connected once per watch; doing it at each rest would add one more wake call per signal
    // every time. The QPointer turns null when a watch is destroyed, so its successor is connected
    // too.
    if (hover_watch_ != watch) {
        hover_watch_ = watch;
        connect(watch, &PointerActivityWatch::activity, this, [this] { _wake_hover(true); });
    }
    hover_timer_->stop();
    // Set before arm(), as _wake_hover does not restart the timer while this is false.
    hover_asleep_ = true;
    watch->arm();
    if (deadline) {
        // With the deadline at 45.0 and the clock at 42.5 this gives 2501 ms; the extra one keeps
        // rounding down from waking the poll too early. A deadline already past gives 1, and the
        // cap keeps the value within an int.
        const double left_ms = std::max(0.0, (*deadline - now()) * 1000.0) + 1.0;
        hover_wake_timer_->start(static_cast<int>(std::min(left_ms, static_cast<double>(INT_MAX))));
    }
}

// A state change keeps the count of still polls, so with the pointer in the same place the next
// poll can sleep again at once, now with a wake time from the new deadline. A pointer move starts
// the count over.
void ChatWidgetOverlay::_wake_hover(bool pointer_moved) {
    if (pointer_moved) {
        hover_still_at_.reset();
        hover_still_polls_ = 0;
    }
    if (!hover_asleep_) return;
    hover_asleep_ = false;
    if (hover_wake_timer_) hover_wake_timer_->stop();
    if (!_shutting_down && hover_timer_) hover_timer_->start();
}

// Given keys replace current ones and the rest stay. A value that is not an object changes
// nothing, yet the panel is still placed and the configuration pushed.
void ChatWidgetOverlay::update_settings(const Json& settings, bool persist) {
    if (_shutting_down) return;
    Json merged = _settings;
    if (settings.is_object())
        for (auto it = settings.begin(); it != settings.end(); ++it) merged[it.key()] = it.value();
    // Keeps the current enabled state, whatever the given settings say.
    set_chat_setting_enabled(merged, chat_setting_enabled(_settings));
    _settings = normalize_chat_widget_settings(merged);
    reposition(true);
    push_config();
    if (persist) _notify_settings_changed();
}

void ChatWidgetOverlay::shutdown() {
    if (_shutting_down) return;
    // Set before the rest, so that calls set off by the steps below return early.
    _shutting_down = true;
    _interactive_resizing = false;
    _vertical_dragging = false;
    _set_resize_handles_visible(false);
    hover_timer_->stop();
    hover_wake_timer_->stop();
    hover_asleep_ = false;
    _vertical_drag_timer->stop();
    animation_->stop();
    delivery_->shut_down();
    // Stopping the load below can report it as failed; disconnected first, that is not logged as
    // an error.
    disconnect(view_, &QWebEngineView::loadFinished, this, nullptr);
    hide();
    // The view (and its page with it) goes at once, so its render process ends promptly;
    // a load still running is stopped first, so nothing of it reaches a page being torn down.
    if (view_) {
        view_->stop();
        // Detached, so the view is deleted by its own deferred call and not as a child of the
        // panel.
        view_->setParent(nullptr);
        view_->deleteLater();
        view_ = nullptr;
    }
    // The panel deletes itself from the event loop, so a shutdown called from one of its own slots
    // can still return. The host must not use its pointer after that.
    deleteLater();
}

}  // namespace stelvane
