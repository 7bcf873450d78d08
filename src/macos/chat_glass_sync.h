#pragma once
// Keeps the chat panel's glass on the panel: the overlay installs this filter
// on the panel window, and every resize, move, show and hide re-syncs the
// glass. It never consumes an event, and a failing re-sync never disturbs the
// panel.
#include <QObject>
#include <functional>

namespace stelvane {

class ChatGlassSync final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatGlassSync)
public:
    // overlay is the parent (the filter dies with it); sync is its
    // _sync_chat_glass.
    ChatGlassSync(QObject* overlay, std::function<void()> sync);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> sync_;
};

}  // namespace stelvane
