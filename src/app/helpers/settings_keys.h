/*
 * Supplies the JSON member names as compile-time constants, grouped by the object that holds them.
 * The string is the stored spelling: changing it makes members already saved under the old one
 * look absent, whereas renaming the constant touches code only. Names in the island and chat
 * groups are camelCase, those of the screen file snake_case.
 */
#pragma once
// The name of every member of the settings records the program stores: the
// island's preferences, the chat panel's settings and the chosen monitor. Code
// reads and writes these members through the accessors beside each record
// (widget_preferences.h, chat_widget_config.h, screen_config.h); a name is
// written out here only, so a renamed member cannot leave a stale reader behind.
// scripts/check-settings-keys.sh holds the rest of src/ to that.

namespace stelvane::settings_key {

// The island's section of widget_config.json.
inline constexpr const char* MARQUEE_SPEED_MULTIPLIER = "marqueeSpeedMultiplier";
// These are plain C strings, so == between two of them compares addresses. Compare through
// std::string_view, or pass them to find_member, which takes one.
inline constexpr const char* APPEARANCE = "appearance";
inline constexpr const char* CONTENT_PROTECTION = "contentProtection";
inline constexpr const char* AUTO_HIDE = "autoHide";
inline constexpr const char* AUTO_HIDE_DELAY_SECONDS = "autoHideDelaySeconds";
inline constexpr const char* AUTO_OPEN_CONSOLE_ON_STREAM = "autoOpenConsoleOnStream";
// Names a nested object. Its members need two lookups: first this name in the island's section,
// then for example IDLE_OPACITY in the value found, after checking that the first lookup did not
// return nullptr.
inline constexpr const char* TRANSPARENCY = "transparency";

// Inside the island's "transparency" member; "enabled" also switches the chat panel
// and each highlight term.
inline constexpr const char* ENABLED = "enabled";
// Not the chat panel's "idleOpacityPercent", which is a different name in a different record.
inline constexpr const char* IDLE_OPACITY = "idleOpacity";
inline constexpr const char* HOVER_OPACITY = "hoverOpacity";
inline constexpr const char* PULSE_ON_IMPORTANT_EVENTS = "pulseOnImportantEvents";
inline constexpr const char* PULSE_OPACITY = "pulseOpacity";
// The unit is part of the stored name, here Ms and for the auto-hide delay Seconds. Storing
// another unit under the same name would make existing files read wrongly.
inline constexpr const char* PULSE_DURATION_MS = "pulseDurationMs";

// The chat panel's settings (chat_widget_config.json); it shares "enabled" and
// "autoHideDelaySeconds" with the island.
inline constexpr const char* PINNED = "pinned";
inline constexpr const char* AUTO_REVEAL_ON_EVENT = "autoRevealOnEvent";
inline constexpr const char* ANCHOR_SIDE = "anchorSide";
inline constexpr const char* SCREEN_NAME = "screenName";
inline constexpr const char* WIDTH_PX = "widthPx";
inline constexpr const char* HEIGHT_PX = "heightPx";
inline constexpr const char* TOP_OFFSET_PX = "topOffsetPx";
inline constexpr const char* BACKGROUND_TRANSPARENCY_PERCENT = "backgroundTransparencyPercent";
inline constexpr const char* IDLE_FADE_ENABLED = "idleFadeEnabled";
inline constexpr const char* IDLE_OPACITY_PERCENT = "idleOpacityPercent";
// "enabled" occurs both beside this member and inside the single terms, so the object a lookup
// starts from decides which switch it reads.
inline constexpr const char* HIGHLIGHT_TERMS = "highlightTerms";
inline constexpr const char* HIGHLIGHT_REGEX = "highlightRegex";
inline constexpr const char* HIGHLIGHT_CASE_SENSITIVE = "highlightCaseSensitive";
// Separate from "ignoredChatUsers" further down; neither list stands in for the other.
inline constexpr const char* IGNORED_HIGHLIGHT_USERS = "ignoredHighlightUsers";
inline constexpr const char* NICKNAMES = "nicknames";
inline constexpr const char* TIMEOUT_PRESETS_SECONDS = "timeoutPresetsSeconds";
inline constexpr const char* MODERATION_BUTTONS = "moderationButtons";
inline constexpr const char* CHAT_COMMANDS = "chatCommands";
// Begins with the whole of "chatCommands", as "slowModeWaitTime" does with "slowMode". Lookups
// match the full name, so such pairs do not clash, but a search by prefix would mix them up.
inline constexpr const char* CHAT_COMMANDS_MATCH_END = "chatCommandsMatchEnd";
inline constexpr const char* SLOW_MODE = "slowMode";
inline constexpr const char* SLOW_MODE_WAIT_TIME = "slowModeWaitTime";
inline constexpr const char* FOLLOWER_MODE = "followerMode";
inline constexpr const char* FOLLOWER_MODE_DURATION = "followerModeDuration";
inline constexpr const char* SUBSCRIBER_MODE = "subscriberMode";
inline constexpr const char* EMOTE_MODE = "emoteMode";
inline constexpr const char* UNIQUE_CHAT_MODE = "uniqueChatMode";
inline constexpr const char* LINK_PREVIEWS_ENABLED = "linkPreviewsEnabled";
// Singular "linkPreview" here, plural in "linkPreviewsEnabled", so these names cannot be built
// from a common stem.
inline constexpr const char* LINK_PREVIEW_THUMBNAILS = "linkPreviewThumbnails";
inline constexpr const char* HIGHLIGHT_SOUND_WHEN_FOCUSED = "highlightSoundWhenFocused";
inline constexpr const char* HIGHLIGHT_FLASH_WHEN_FOCUSED = "highlightFlashWhenFocused";
inline constexpr const char* HIGHLIGHT_RULES = "highlightRules";
inline constexpr const char* IGNORED_CHAT_USERS = "ignoredChatUsers";
inline constexpr const char* SHOW_REPLY_CONTEXT = "showReplyContext";
inline constexpr const char* SHOW_REPLY_BUTTON = "showReplyButton";
// Sits directly in the chat panel's settings, while "timestampFormat" is inside "experience"; code
// that needs both reads from two objects.
inline constexpr const char* SHOW_TIMESTAMPS = "showTimestamps";
inline constexpr const char* SMOOTH_SCROLL_ON_NEW_MESSAGES = "smoothScrollOnNewMessages";
inline constexpr const char* MENTION_AUTOCOMPLETE_ENABLED = "mentionAutocompleteEnabled";
inline constexpr const char* EMOTE_AUTOCOMPLETE_ENABLED = "emoteAutocompleteEnabled";
// Names a nested object like "transparency" in the island's section: the next group is looked up
// in its value, and finds nothing when searched for beside it.
inline constexpr const char* EXPERIENCE = "experience";

// Inside the chat panel's "experience" member.
inline constexpr const char* PAUSE_ON_HOVER = "pauseOnHover";
inline constexpr const char* PAUSE_ON_SCROLL = "pauseOnScroll";
inline constexpr const char* ALLOW_DUPLICATE_MESSAGES = "allowDuplicateMessages";
inline constexpr const char* SHOW_MESSAGE_LENGTH_WHILE_TYPING = "showMessageLengthWhileTyping";
inline constexpr const char* SHOW_INPUT_WHEN_EMPTY = "showInputWhenEmpty";
inline constexpr const char* MESSAGE_OVERFLOW = "messageOverflow";
inline constexpr const char* TIMESTAMP_FORMAT = "timestampFormat";
inline constexpr const char* MESSAGE_MAX_LINES = "messageMaxLines";
inline constexpr const char* SHOW_DELETED_MESSAGES = "showDeletedMessages";
inline constexpr const char* SEPARATE_MESSAGES = "separateMessages";
inline constexpr const char* LINE_STYLE = "lineStyle";
inline constexpr const char* LINE_COLOR = "lineColor";
inline constexpr const char* ENABLE_EMOTES = "enableEmotes";
inline constexpr const char* ANIMATE_EMOTES = "animateEmotes";
inline constexpr const char* ANIMATE_EMOTES_WHEN_FOCUSED = "animateEmotesWhenFocused";
inline constexpr const char* ZERO_WIDTH_EMOTES = "zeroWidthEmotes";
inline constexpr const char* EMOTE_SIZE = "emoteSize";
inline constexpr const char* REMOVE_SPACES_BETWEEN_EMOTES = "removeSpacesBetweenEmotes";
inline constexpr const char* LINK_THUMBNAIL_SIZE = "linkThumbnailSize";
// The three names ending in "InStreamerMode" are members beside this one, not inside it.
inline constexpr const char* STREAMER_MODE = "streamerMode";
inline constexpr const char* HIDE_USERCARDS_IN_STREAMER_MODE = "hideUsercardsInStreamerMode";
inline constexpr const char* HIDE_LINK_PREVIEWS_IN_STREAMER_MODE = "hideLinkPreviewsInStreamerMode";
inline constexpr const char* HIDE_MODERATION_IN_STREAMER_MODE = "hideModerationInStreamerMode";

// screen_config.json.
inline constexpr const char* ACTIVE_SCREEN_INDICES = "active_screen_indices";
// Describes the monitors as they were at the last save, so it can differ from those connected now;
// the stored index is therefore clamped to the current monitors on load.
inline constexpr const char* SCREENS = "screens";

}  // namespace stelvane::settings_key
