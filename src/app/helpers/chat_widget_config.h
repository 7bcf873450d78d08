#pragma once
// The chat widget's settings object: its 41 members with defaults and bounds,
// the normaliser that completes any value into a full object, the auto-reveal
// rule, the readers and writers of the members the panel and the island use,
// and the file chat_widget_config.json in the config folder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/helpers/settings_keys.h"
#include "base/json_fwd.h"

namespace stelvane {

struct ChatWidgetSettingBound {
    std::string_view key;
    std::int64_t minimum;
    std::int64_t maximum;
};

inline constexpr std::array<ChatWidgetSettingBound, 8> CHAT_WIDGET_SETTING_BOUNDS{{
    {settings_key::AUTO_HIDE_DELAY_SECONDS, 1, 3600},
    {settings_key::WIDTH_PX, 300, 900},
    {settings_key::HEIGHT_PX, 360, 1400},
    {settings_key::TOP_OFFSET_PX, 0, 4000},
    {settings_key::BACKGROUND_TRANSPARENCY_PERCENT, 0, 100},
    {settings_key::IDLE_OPACITY_PERCENT, 10, 100},
    {settings_key::SLOW_MODE_WAIT_TIME, 3, 120},
    {settings_key::FOLLOWER_MODE_DURATION, 0, 129600},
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
// The one member of the file, which holds the settings object.
inline constexpr const char* CHAT_WIDGET_CONFIG_SECTION = "chatWidget";

// The defaults, built once; read-only. Copy it to get an object of your own.
const Json& DEFAULT_CHAT_WIDGET_SETTINGS();

// Any value in (flat object, the file's {"chatWidget": {...}} shape, or junk),
// a complete bounded settings object out. Never throws.
Json normalize_chat_widget_settings(const Json& value);

bool chat_widget_auto_reveals_for_event(const Json& settings, const Json& event_name);

// The settings that mirror the channel's Twitch chat modes, in the order they are relayed.
inline constexpr std::array<const char*, 7> CHAT_WIDGET_CHAT_MODE_KEYS{{
    settings_key::SLOW_MODE,
    settings_key::SLOW_MODE_WAIT_TIME,
    settings_key::FOLLOWER_MODE,
    settings_key::FOLLOWER_MODE_DURATION,
    settings_key::SUBSCRIBER_MODE,
    settings_key::EMOTE_MODE,
    settings_key::UNIQUE_CHAT_MODE,
}};

// One member of a settings object as its readers use it. Any value is
// accepted: one that is not an object reads as empty.

// False unless the object holds a true value.
bool chat_setting_enabled(const Json& settings);
bool chat_setting_pinned(const Json& settings);
// The setters turn a non-object into an object first.
void set_chat_setting_enabled(Json& settings, bool enabled);
void set_chat_setting_pinned(Json& settings, bool pinned);

// Seconds before the panel hides again: the default when absent or not a
// whole number, then held to its bounds.
int chat_setting_auto_hide_seconds(const Json& settings);
// Stores the seconds held to their bounds, and returns what it stored.
int set_chat_setting_auto_hide_seconds(Json& settings, int seconds);

// Whether a set of changed members touches the panel's size or place, or its delay.
bool chat_settings_touch_geometry(const Json& changed);
bool chat_settings_touch_auto_hide(const Json& changed);

// The panel's own size and place as the streamer left it by dragging.
void set_chat_setting_size(Json& settings, int width, int height);
void set_chat_setting_top_offset(Json& settings, int top);

std::string chat_widget_config_path(const std::string& config_dir);
Json load_chat_widget_config(const std::string& config_dir);
bool save_chat_widget_config(const std::string& config_dir, const Json& value);

}  // namespace stelvane
