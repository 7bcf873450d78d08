// The chat panel's glass silhouette: the card without the ear strip, straight
// on the monitor side, hidden once only the ear is on screen.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "island/hosts/chat_glass.h"

namespace stelvane {
namespace {

TEST(ChatGlassRect, FollowsTheCardAndHidesAtTheEar) {
    struct Case {
        bool left;
        int offset;
        std::optional<ChatGlassRect> expected;
    };
    const std::vector<Case> cases = {
        {false, 0, ChatGlassRect{12, 0, 400, 780, 26, 0, "panel-flat-right"}},
        {false, 395, ChatGlassRect{407, 0, 400, 780, 26, 0, "panel-flat-right"}},
        {false, 396, std::nullopt},
        {true, 0, ChatGlassRect{0, 0, 400, 780, 26, 0, "panel-flat-left"}},
        {true, -395, ChatGlassRect{-395, 0, 400, 780, 26, 0, "panel-flat-left"}},
        {true, -396, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ChatGlassRect> got = chat_glass_rect(412, 780, c.offset, c.left);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.offset;
        if (got) {
            EXPECT_TRUE(*got == *c.expected) << c.offset << " got x " << got->x << " w " << got->w;
        }
    }
}

}  // namespace
}  // namespace stelvane
