// The chat panel on a monitor of another X screen. Monitors of one desktop
// share its coordinates and a move reaches them; separate X screens do not:
// the window itself has to go to the screen before it is placed there.
#include <QScreen>

#include "app/ui/chat_widget_overlay.h"

namespace stelvane {

void ChatWidgetOverlay::_settle_on_screen(QScreen* target) {
    QScreen* current = screen();
    if (!target || !current || current == target || current->virtualSiblings().contains(target)) return;
    // Qt re-creates the native window on the other screen and leaves it unmapped.
    const bool was_visible = isVisible();
    setScreen(target);
    // The widget still counts as shown but is no longer visible, and show()
    // alone does nothing in that state.
    if (was_visible && !isVisible()) {
        hide();
        show();
    }
}

}  // namespace stelvane
