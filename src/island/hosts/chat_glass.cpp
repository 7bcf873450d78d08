/*
 * Computes which part of the chat panel its glass must cover and forwards rectangles to the macOS
 * vibrancy window. The two halves meet only in the host, which passes chat_glass_rect's result to
 * set_rect, or a zero size when there is none.
 */
#include "island/hosts/chat_glass.h"

#include <algorithm>

#include "app/helpers/chat_widget_geometry.h"
#include "app/ui/chat_widget_shape.h"
#include "macos/island_vibrancy.h"

namespace stelvane {

namespace {

class VibrancyGlass final : public ChatGlass {
public:
    VibrancyGlass(QWidget* panel, bool content_protection) : vibrancy_(panel, content_protection) {}
    void set_rect(int x, int y, int w, int h, double radius, double shoulder, const std::string& shape) override {
        vibrancy_.set_rect(x, y, w, h, radius, shoulder, shape);
    }
    void remove() override { vibrancy_.remove(); }

private:
    IslandVibrancy vibrancy_;
};

}  // namespace

std::unique_ptr<ChatGlass> make_chat_vibrancy(QWidget* panel, bool content_protection) {
    return std::make_unique<VibrancyGlass>(panel, content_protection);
}

std::optional<ChatGlassRect> chat_glass_rect(int width, int height, int offset, bool anchored_left) {
    const int travel = width - CHAT_WIDGET_EAR_PX;
    // The content slides towards its anchored side, so offsets are negative on the left; reaching
    // travel exactly already counts as collapsed.
    const bool collapsed = anchored_left ? offset <= -travel : offset >= travel;
    if (collapsed) return std::nullopt;
    // A window narrower than the inset gives width 0, which hides the glass.
    const int card_width = std::max(0, width - CHAT_WIDGET_SURFACE_INSET);
    if (anchored_left)
        return ChatGlassRect{offset, 0, card_width, height, CHAT_WIDGET_BODY_RADIUS, 0, "panel-flat-left"};
    // Here the inset strip precedes the card, so x skips it; anchored left, it trails.
    return ChatGlassRect{
        offset + CHAT_WIDGET_SURFACE_INSET, 0, card_width, height, CHAT_WIDGET_BODY_RADIUS, 0, "panel-flat-right"};
}

}  // namespace stelvane
