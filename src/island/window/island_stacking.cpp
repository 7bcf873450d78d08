/*
 * Keeps the island window behind registered popups or in front of them, according to their current
 * state. Popup events and destruction lead to a sync, which drops popups that are gone, asks
 * should_lower_overlay for a verdict and lowers or raises only when that differs from
 * island_lowered_. With native stacking, the change goes through a fixed demote and promote
 * sequence, followed by delayed checks that repeat it if the window did not end up as wanted. The
 * chat panel's share of that sequence is requested by signal.
 */
#include "island/window/island_stacking.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "base/guard.h"
#include "base/log.h"
#include "island/window/island_window_events.h"
#include "island/window/island_window_host.h"
#include "macos/island_native_config.h"
#include "platform/native_windows.h"

namespace stelvane {

IslandStacking::IslandStacking(IslandWindowHost* overlay) : overlay_(overlay) {}

IslandStacking& island_stacking(IslandWindowHost& overlay) {
    return overlay.stacking();
}

// Registering a popup again adds no second filter or connection, but still syncs, so a caller may
// repeat it whenever it shows the popup. Null is ignored.
void IslandStacking::_register_popup_for_island(QWidget* popup) {
    if (!popup) return;
    const bool known =
        std::any_of(popups_.begin(), popups_.end(), [&](const QPointer<QWidget>& p) { return p == popup; });
    if (!known) {
        popups_.emplace_back(popup);
        popup->installEventFilter(this);
        // A widget emits destroyed() at the start of its destruction, while
        // pointers to it are still set: the sync must see it as gone already.
        connect(popup, &QObject::destroyed, this, [this](QObject* gone) {
            // Marks the popup for the length of this sync only, which skips it by address.
            dying_ = gone;
            guarded("popup destroyed", [&] { _sync_island_stacking(); });
            dying_ = nullptr;
        });
    }
    _sync_island_stacking();
}

std::optional<PopupState> IslandStacking::_popup_stacking_state(QWidget* popup) {
    // The popups are held through QPointer, which is null from the start of a
    // popup's destruction on, so a popup that is going reads as gone.
    if (!popup) return std::nullopt;
    // The active window is a top-level widget, hence the comparison with popup->window(). It is
    // null while another application is active, so the popup then reads as inactive.
    return PopupState{popup->isVisible(), popup->isMinimized(), QApplication::activeWindow() == popup->window()};
}

void IslandStacking::_sync_island_stacking() {
    try {
        std::vector<QPointer<QWidget>> kept;
        std::vector<PopupState> states;
        for (const QPointer<QWidget>& popup : std::vector<QPointer<QWidget>>(popups_)) {
            if (static_cast<QObject*>(popup.data()) == dying_) continue;
            const std::optional<PopupState> state = _popup_stacking_state(popup.data());
            if (!state) continue;
            kept.push_back(popup);
            states.push_back(*state);
        }
        // The pruned list is stored even when the verdict below changes nothing.
        popups_ = std::move(kept);
        const bool lower = should_lower_overlay(states);
        if (lower == island_lowered_) return;
        if (lower) {
            lower_island();
        } else {
            raise_island();
        }
    } catch (...) {
        print_line("[ISLAND] Error sincronizando z-order: " + current_exception_message());
    }
}

// One user action can queue several syncs; once the first has brought the island to the wanted
// state, the later ones find no difference and return.
bool IslandStacking::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            // Read the popup's state after it has handled the event.
            QTimer::singleShot(0, this, [this] { guarded("island stacking sync", [&] { _sync_island_stacking(); }); });
            break;
        default:
            break;
    }
    return false;
}

void IslandStacking::lower_island() {
    try {
        NativeWindows& native = native_windows();
        if (IslandNativeConfig* mac = overlay_->native_config(); mac && mac->on_macos()) {
            // The normal level: the popup, at the same level and active, comes in front.
            if (mac->lower_behind_popup()) print_line("[ISLAND] ⬇️ Island lowered behind popup");
        } else if (native.has_stacking()) {
            // Set before applying: _apply_island_stacking_now reads it and would otherwise promote
            // the island again.
            island_lowered_ = true;
            _apply_island_stacking();
            overlay_->island_window().lower();
            print_line("[ISLAND] ⬇️ Island lowered");
        } else {
            // Changing a window flag makes Qt hide the window, so it has to be shown again before
            // it is lowered.
            overlay_->island_window().setWindowFlag(Qt::WindowStaysOnTopHint, false);
            overlay_->island_window().show();
            overlay_->island_window().lower();
            print_line("[ISLAND] ⬇️ Island lowered");
        }
        island_lowered_ = true;
    } catch (...) {
        print_line("[ISLAND] Error lowering island: " + current_exception_message());
    }
}

void IslandStacking::raise_island() {
    try {
        NativeWindows& native = native_windows();
        if (IslandNativeConfig* mac = overlay_->native_config(); mac && mac->on_macos()) {
            if (mac->restore_front_after_popup())
                print_line("[ISLAND] ⬆️ Island restored to front after popup closed");
        } else if (native.has_stacking()) {
            // Cleared first, or the sequence would stop after the demotion and never reach the
            // promotion.
            island_lowered_ = false;
            _apply_island_stacking();
            overlay_->island_window().raise();
            print_line("[ISLAND] ⬆️ Island raised to front");
        } else {
            overlay_->island_window().setWindowFlag(Qt::WindowStaysOnTopHint, true);
            overlay_->island_window().show();
            overlay_->island_window().raise();
            print_line("[ISLAND] ⬆️ Island raised to front");
        }
        island_lowered_ = false;
    } catch (...) {
        print_line("[ISLAND] Error raising island: " + current_exception_message());
    }
}

// Lowered, this runs chat off, island off and stops. Raised, it goes on with island on, chat on,
// so the chat panel is promoted last, after its owner.
void IslandStacking::_apply_island_stacking_now() {
    // The owner is never promoted while its owned chat panel is still topmost.
    _set_chat_widget_topmost(false);
    set_window_topmost(&overlay_->island_window(), false, "island overlay");
    if (island_lowered_) return;
    set_window_topmost(&overlay_->island_window(), true, "island overlay");
    _set_chat_widget_topmost(true);
}

// Starts a new round of checks from the first delay; the checks themselves repeat only the
// sequence.
void IslandStacking::_apply_island_stacking() {
    _apply_island_stacking_now();
    _schedule_island_stacking_verify(0);
}

void IslandStacking::_schedule_island_stacking_verify(int attempt) {
    // An attempt past the last delay schedules nothing, which is what ends the retries.
    if (attempt < 0 || attempt >= static_cast<int>(STACKING_RETRY_DELAYS_MS.size())) return;
    QTimer::singleShot(STACKING_RETRY_DELAYS_MS[static_cast<std::size_t>(attempt)], this,
                       [this, attempt] { _verify_island_stacking(attempt); });
}

void IslandStacking::_verify_island_stacking(int attempt) {
    try {
        // Read when the timer fires, so a check left over from an earlier change tests the state
        // wanted now.
        const bool wanted = !island_lowered_;
        const std::optional<bool> actual = is_window_topmost(&overlay_->island_window());
        // An unreadable state ends the round just as a correct one does.
        if (!actual || *actual == wanted) return;
        // Calling _apply_island_stacking here would restart at attempt 0 and could retry without
        // end. Each further delay counts from this check.
        _apply_island_stacking_now();
        _schedule_island_stacking_verify(attempt + 1);
    } catch (...) {
        print_line("[ISLAND] Error verificando z-order: " + current_exception_message());
    }
}

// Does nothing for a raised island, so it can follow a show without promoting anything.
void IslandStacking::_reapply_island_stacking() {
    if (island_lowered_) _apply_island_stacking();
}

void IslandStacking::_set_chat_widget_topmost(bool topmost) {
    // An exception stays here, so the caller still goes on to change the island's own band.
    try {
        emit overlay_->window_events().chat_topmost_wanted(topmost);
    } catch (...) {
        print_line("[ISLAND] Error cambiando z-order del chat: " + current_exception_message());
    }
}

}  // namespace stelvane
