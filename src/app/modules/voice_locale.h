#pragma once
// The sixteen dictation languages and the mapping of any locale text onto them.
// Stateless; callable from any thread.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stelvane {

// The order is the recogniser's fallback order.
inline constexpr std::array<const char*, 16> SUPPORTED_VOICE_LANGS = {
    "zh-CN", "zh-HK", "zh-TW", "da-DK", "nl-NL", "en-US", "fr-CA", "fr-FR",
    "de-DE", "hi-IN", "it-IT", "ja-JP", "ko-KR", "pt-BR", "es-ES", "es-MX"};

// Trimmed, "_" replaced by "-"; case, encoding and modifier left in place.
std::string normalize_locale(std::string_view raw);

// One of SUPPORTED_VOICE_LANGS, or nullopt for an empty or unsupported locale.
std::optional<std::string> map_locale_to_voice_lang(std::string_view raw);

// Where the system locale is read from, in order; the first non-empty wins.
struct SystemLocaleSources {
    std::function<std::string()> platform_language;  // the user's chosen language (macOS only)
    std::function<std::string()> qt_locale;          // QLocale::system()
    std::function<std::string()> posix_locale;       // LC_MESSAGES, then the environment's default
};
SystemLocaleSources system_locale_sources();

// Never empty; "en-US" when no source gives anything.
std::string get_system_locale();
std::string get_system_locale(const SystemLocaleSources& sources);

// The dictation language to use when a page names none: the system locale,
// then LANG, LC_ALL, LC_MESSAGES and LANGUAGE, the first that maps; "en-US"
// otherwise.
std::string default_voice_lang();
std::string default_voice_lang_for(const std::string& system_locale);

// Languages the recogniser tries for one request, in order: the request as
// given, its mapping, the supported tags sharing its base, every supported tag,
// and finally nullopt, the recogniser's own system speech language.
using LanguageCandidate = std::optional<std::string>;
std::vector<LanguageCandidate> _language_candidates(std::string_view bcp47);

}  // namespace stelvane
