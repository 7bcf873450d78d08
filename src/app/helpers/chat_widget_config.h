#pragma once
// The chat widget's settings object: its 41 members with defaults and bounds,
// the normaliser that completes any value into a full object, the auto-reveal
// rule, and the file chat_widget_config.json in the config folder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_fwd.h"

namespace stelvane {

struct ChatWidgetSettingBound {
    std::string_view key;
    std::int64_t minimum;
    std::int64_t maximum;
};

inline constexpr std::array<ChatWidgetSettingBound, 8> CHAT_WIDGET_SETTING_BOUNDS{{
    {"autoHideDelaySeconds", 1, 3600},
    {"widthPx", 300, 900},
    {"heightPx", 360, 1400},
    {"topOffsetPx", 0, 4000},
    {"backgroundTransparencyPercent", 0, 100},
    {"idleOpacityPercent", 10, 100},
    {"slowModeWaitTime", 3, 120},
    {"followerModeDuration", 0, 129600},
}};

// (minimum, maximum) of an integer member; nullopt for any other key.
std::optional<std::pair<std::int64_t, std::int64_t>> chat_widget_setting_bounds(std::string_view key);

inline constexpr std::array<std::string_view, 7> CHAT_WIDGET_AUTO_REVEAL_EVENTS{{
    "twitch:chat:notification",
    "twitch:automod:held",
    "twitch:whisper:received",
    "twitch:activity",
    "conversation:approval:required",
    "conversation:assistant:message",
    "conversation:error",
}};

inline constexpr const char* CHAT_WIDGET_CONFIG_FILENAME = "chat_widget_config.json";

// The defaults, built once; read-only. Copy it to get an object of your own.
const Json& DEFAULT_CHAT_WIDGET_SETTINGS();

// Any value in (flat object, the file's {"chatWidget": {...}} shape, or junk),
// a complete bounded settings object out. Never throws.
Json normalize_chat_widget_settings(const Json& value);

bool chat_widget_auto_reveals_for_event(const Json& settings, const Json& event_name);

std::string chat_widget_config_path(const std::string& config_dir);
Json load_chat_widget_config(const std::string& config_dir);
bool save_chat_widget_config(const std::string& config_dir, const Json& value);

}  // namespace stelvane
