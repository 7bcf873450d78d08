#pragma once
// The island steps behind the program's own popups (the connect and
// preferences windows) while one is really in front of the user, and comes
// back on top as soon as none is: closed, hidden, minimised, or left for
// another application. An island that stayed lowered would sit behind every
// window of the desktop.
//
// Where the platform has a native topmost band (Windows, X11 with a window
// manager) the band is changed natively, chat panel first off and last on,
// and the island's state is read back 120, 350 and 800 ms later and made
// again when it did not hold. Elsewhere the island's WindowStaysOnTopHint is
// toggled. One instance per island, owned by the overlay's parts, reached through
// island_stacking(). UI thread only.
#include <QObject>
#include <QPointer>
#include <optional>
#include <vector>

#include "app/helpers/window_stacking.h"

class QWidget;

namespace stelvane {

class IslandWindowHost;

class IslandStacking final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandStacking)

public:
    explicit IslandStacking(IslandWindowHost* overlay);

    void _register_popup_for_island(QWidget* popup);
    void _sync_island_stacking();
    void lower_island();
    void raise_island();
    void _apply_island_stacking();
    void _apply_island_stacking_now();
    void _schedule_island_stacking_verify(int attempt);
    void _verify_island_stacking(int attempt);
    void _reapply_island_stacking();
    void _set_chat_widget_topmost(bool topmost);

    bool lowered() const { return island_lowered_; }
    std::size_t popup_count() const { return popups_.size(); }

    // The popup's (visible, minimised, active); nullopt once it is gone or going.
    static std::optional<PopupState> _popup_stacking_state(QWidget* popup);

protected:
    // Installed on every registered popup; lets every event through.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IslandWindowHost* overlay_;
    std::vector<QPointer<QWidget>> popups_;
    bool island_lowered_ = false;
    QObject* dying_ = nullptr;
};

// The island's stacking, as its overlay holds it.
IslandStacking& island_stacking(IslandWindowHost& overlay);

}  // namespace stelvane
