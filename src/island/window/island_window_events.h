#pragma once
// What the island window's behaviour has to tell the rooms above it: the
// island moved to another monitor or place (the chat panel follows it), the
// monitors changed (the tray's monitor submenu is stale), the panel must
// step out of or back into the topmost band with the island, the page's
// Twitch-connect affordance was clicked, and a notice for the streamer. The
// overlay owns one and connects it; every signal is delivered at once, on the
// UI thread.
#include <QObject>
#include <string>

namespace stelvane {

class IslandWindowEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IslandWindowEvents)

public:
    IslandWindowEvents() = default;

signals:
    void island_moved();
    void monitors_changed();
    void chat_topmost_wanted(bool topmost);
    void connect_requested();
    void notice(const std::string& title, const std::string& body, bool warning, int msecs);
};

}  // namespace stelvane
