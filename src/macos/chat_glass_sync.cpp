/*
 * Runs a caller-supplied callback from inside event delivery, before the watched object handles
 * its own geometry or visibility change, and swallows whatever the callback throws.
 */
#include "macos/chat_glass_sync.h"

#include <QEvent>

namespace stelvane {

ChatGlassSync::ChatGlassSync(QObject* overlay, std::function<void()> sync) : QObject(overlay), sync_(std::move(sync)) {}

bool ChatGlassSync::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
            try {
                if (sync_) sync_();
            } catch (...) {
                // The glass is cosmetic; the panel's event goes on regardless.
            }
            break;
        default:
            break;
    }
    // The base filter returns false, so the event continues to the panel.
    return QObject::eventFilter(watched, event);
}

}  // namespace stelvane
