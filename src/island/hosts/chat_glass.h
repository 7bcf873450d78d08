#pragma once
// The chat panel's frosted-glass backing as the island's chat host drives it,
// and the glass's silhouette for the panel's card. The glass has to equal the
// surface the panel's window mask exposes: the card without the 12 px ear
// strip, straight on the monitor side, and nothing while only the ear shows.
// The program's backing is the macOS glass window (inert on every other
// system); tests put a recorder in its place. User-interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace stelvane {

class ChatGlass {
public:
    virtual ~ChatGlass() = default;
    // In the panel window's coordinates; a width or height of 0 or less hides the glass.
    virtual void set_rect(int x, int y, int w, int h, double radius, double shoulder = 0,
                          const std::string& shape = "notch") = 0;
    virtual void remove() = 0;
};

using ChatGlassFactory = std::function<std::unique_ptr<ChatGlass>(QWidget* panel, bool content_protection)>;

// The program's backing for a panel window.
std::unique_ptr<ChatGlass> make_chat_vibrancy(QWidget* panel, bool content_protection);

struct ChatGlassRect {
    int x = 0, y = 0, w = 0, h = 0;
    double radius = 0;
    double shoulder = 0;
    std::string shape;
    bool operator==(const ChatGlassRect& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h && radius == o.radius && shoulder == o.shoulder &&
               shape == o.shape;
    }
};

// The glass for a width x height panel window whose content sits at offset;
// none when the panel is collapsed to its ear.
std::optional<ChatGlassRect> chat_glass_rect(int width, int height, int offset, bool anchored_left);

}  // namespace stelvane
