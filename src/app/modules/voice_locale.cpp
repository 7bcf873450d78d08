/*
 * Turns locale text from Qt, the C library or the environment into one of the supported dictation
 * tags. Reading a system locale and mapping it are separate steps: the sources return normalised
 * text that may name any language, and only the mapping decides whether dictation supports it. The
 * default language chains the two, with environment variables as further attempts. The candidate
 * list reuses the same mapping to order what the recogniser tries. A source that fails or is empty
 * passes control to the next one, down to a fixed "en-US".
 */
#include "app/modules/voice_locale.h"

#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <set>

#include "base/text.h"

namespace stelvane {

namespace {

// Changes only a to z, so the result does not depend on the C library's current locale.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The result holds at least one part, even for empty text, which lets the caller read parts[0]
// unchecked. "zh-Hant-TW" gives three parts, "zh" gives one.
std::vector<std::string> split_dash(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return parts;
}

// The locale name without its encoding or modifier; "C" and "POSIX" name no
// language.
std::string locale_name_only(const char* raw) {
    if (!raw) return {};
    std::string name(raw);
    // Cuts at whichever mark comes first: "es_ES.UTF-8@euro" becomes "es_ES".
    const std::size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.erase(cut);
    if (name == "C" || name == "POSIX") return {};
    return name;
}

std::string qt_system_locale() {
    try {
        const QLocale system = QLocale::system();
        const std::string bcp47 = system.bcp47Name().toStdString();
        if (!bcp47.empty()) return normalize_locale(bcp47);
        const std::string name = system.name().toStdString();
        if (!name.empty()) return normalize_locale(name);
    } catch (...) {
        // The next source decides.
    }
    return {};
}

std::string posix_system_locale() {
    try {
        // A null second argument only queries the setting and changes nothing. A C program starts
        // in the "C" locale, so this yields an empty name until something in the process has
        // called setlocale, and the environment is read instead.
        std::string name = locale_name_only(std::setlocale(LC_MESSAGES, nullptr));
        if (name.empty()) {
            // The default locale as the environment gives it.
            for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
                const char* value = std::getenv(var);
                // The first variable with a value decides, because of the break below. With
                // LC_ALL=C and LANG=de_DE the name ends up empty and LANG is not consulted.
                if (!value || !*value) continue;
                std::string text(value);
                // LANGUAGE may hold a priority list; "de:fr" is cut to "de".
                if (std::string_view(var) == "LANGUAGE") text = text.substr(0, text.find(':'));
                name = locale_name_only(text.c_str());
                break;
            }
        }
        if (!name.empty()) return normalize_locale(name);
    } catch (...) {
        // Falls through to the built-in default.
    }
    return {};
}

}  // namespace

std::string normalize_locale(std::string_view raw) {
    std::string text = py_strip(raw);
    for (char& c : text) {
        if (c == '_') c = '-';
    }
    return text;
}

std::optional<std::string> map_locale_to_voice_lang(std::string_view raw) {
    const std::string norm = normalize_locale(raw);
    if (norm.empty()) return std::nullopt;
    // An exact match is tried before the base rules and returns the table's own spelling, so
    // "EN_us" comes back as "en-US".
    const std::string lower = unicode_lower(norm);
    for (const char* tag : SUPPORTED_VOICE_LANGS) {
        if (lower == unicode_lower(tag)) return std::string(tag);
    }
    const std::vector<std::string> parts = split_dash(norm);
    const std::string base = unicode_lower(parts[0]);
    const std::string region = parts.size() > 1 ? ascii_upper(parts[1]) : std::string();

    // Region means the second part, which may be a script: "zh-Hant" gives HANT and so zh-TW.
    // Other values and a bare "zh" go to zh-CN.
    if (base == "zh") {
        if (region == "HK") return "zh-HK";
        if (region == "TW" || region == "HANT") return "zh-TW";
        return "zh-CN";
    }
    if (base == "da") return "da-DK";
    if (base == "nl") return "nl-NL";
    if (base == "en") return "en-US";
    if (base == "fr") return region == "CA" ? "fr-CA" : "fr-FR";
    if (base == "de") return "de-DE";
    if (base == "hi") return "hi-IN";
    if (base == "it") return "it-IT";
    if (base == "ja") return "ja-JP";
    if (base == "ko") return "ko-KR";
    if (base == "pt") return "pt-BR";
    // Only Spain selects es-ES; "es-AR" and a bare "es" both give es-MX.
    if (base == "es") return region == "ES" ? "es-ES" : "es-MX";
    return std::nullopt;
}

SystemLocaleSources system_locale_sources() {
    SystemLocaleSources sources;
    // The macOS source reads the user's preferred languages through the macOS
    // layer; elsewhere it gives nothing.
    sources.platform_language = [] { return std::string(); };
    sources.qt_locale = qt_system_locale;
    sources.posix_locale = posix_system_locale;
    return sources;
}

std::string get_system_locale(const SystemLocaleSources& sources) {
    for (const auto* source : {&sources.platform_language, &sources.qt_locale, &sources.posix_locale}) {
        // A source left unset is skipped; one that throws is treated the same as one that returns
        // nothing.
        if (!*source) continue;
        std::string value;
        try {
            value = (*source)();
        } catch (...) {
            continue;
        }
        if (!value.empty()) return value;
    }
    return "en-US";
}

std::string get_system_locale() {
    return get_system_locale(system_locale_sources());
}

std::string default_voice_lang_for(const std::string& system_locale) {
    // The system locale comes first, so the variables matter only when it maps to nothing, as
    // "pl-PL" does.
    std::vector<std::string> raws{system_locale};
    for (const char* var : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        const std::string text(value);
        // The encoding must go before mapping. Left in, "fr_CA.UTF-8" would have the region
        // "CA.UTF-8", which is not "CA", and would map to fr-FR.
        raws.push_back(normalize_locale(text.substr(0, text.find('.'))));
    }
    for (const std::string& raw : raws) {
        if (auto lang = map_locale_to_voice_lang(raw)) return *lang;
    }
    return "en-US";
}

std::string default_voice_lang() {
    return default_voice_lang_for(get_system_locale());
}

// Each step adds to one list, and a tag already present keeps its earlier place. For "es-AR" the
// order is es-AR, es-MX, es-ES, the other fourteen supported tags and then nullopt, 18 entries in
// all. An empty request skips the first steps and gives 17.
std::vector<LanguageCandidate> _language_candidates(std::string_view bcp47) {
    std::vector<LanguageCandidate> out;
    std::set<std::string> seen;
    bool system_entry_added = false;
    const auto add = [&](const LanguageCandidate& code) {
        if (!code) {
            // Kept apart from the tags' keys, so no request text can stand in for it.
            if (system_entry_added) return;
            system_entry_added = true;
        } else if (!seen.insert(unicode_lower(*code)).second) {
            return;
        }
        out.push_back(code);
    };
    const std::string requested = py_strip(bcp47);
    if (!requested.empty()) {
        add(requested);
        if (auto mapped = map_locale_to_voice_lang(requested)) add(*mapped);
        const std::string base = unicode_lower(requested.substr(0, requested.find('-')));
        for (const char* tag : SUPPORTED_VOICE_LANGS) {
            if (unicode_lower(tag).rfind(base, 0) == 0) add(std::string(tag));
        }
    }
    for (const char* tag : SUPPORTED_VOICE_LANGS) add(std::string(tag));
    add(std::nullopt);
    return out;
}

}  // namespace stelvane
