/*
 * Checks how a locale name becomes a dictation language and which languages are then tried. Text
 * is normalized, mapped to one of sixteen supported tags or to nothing, and expanded into an
 * ordered candidate list that ends with an empty entry for the system's own language. The default
 * language comes from the system locale first, then from environment variables, and finally from
 * en-US. Locale sources and variables are replaced in most tests, so the results do not depend on
 * the machine.
 */
#include "app/modules/voice_locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.h"

using namespace stelvane;

namespace {

using Candidates = std::vector<LanguageCandidate>;

// Gives the supported tags in their fallback order without the skipped ones. This is the tail of a
// candidate list once its head has already used those tags.
Candidates all_tags_except(std::initializer_list<const char*> skip) {
    Candidates out;
    for (const char* tag : SUPPORTED_VOICE_LANGS) {
        bool skipped = false;
        // One side is made a std::string so that the text is compared; two char pointers would
        // compare addresses.
        for (const char* s : skip) skipped = skipped || std::string(s) == tag;
        if (!skipped) out.emplace_back(tag);
    }
    return out;
}

// Joins both parts and adds the empty system entry, so the expected lists in the tests need not
// spell it out.
Candidates concat(Candidates head, const Candidates& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.emplace_back(std::nullopt);
    return head;
}

// Removes the variables that the default language may read, so that the settings of the machine
// running the tests cannot decide a case.
void clear_locale_env(EnvGuard& env) {
    for (const char* var : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.unset(var);
}

}  // namespace

// The order is part of the contract, as candidate lists try the remaining tags in this sequence.
// Moving a tag changes which language is picked when the request does not compile.
TEST(VoiceLocaleTest, SixteenLanguagesInFallbackOrder) {
    const std::vector<std::string> tags(SUPPORTED_VOICE_LANGS.begin(), SUPPORTED_VOICE_LANGS.end());
    const std::vector<std::string> expected{"zh-CN", "zh-HK", "zh-TW", "da-DK", "nl-NL", "en-US", "fr-CA", "fr-FR",
                                            "de-DE", "hi-IN", "it-IT", "ja-JP", "ko-KR", "pt-BR", "es-ES", "es-MX"};
    EXPECT_EQ(tags, expected);
}

// Case, encoding and modifier are left alone, so callers that need a bare region must cut the rest
// off themselves.
TEST(VoiceLocaleTest, NormalizeTrimsAndReplacesUnderscoresOnly) {
    EXPECT_EQ(normalize_locale("  de_AT \t"), "de-AT");
    EXPECT_EQ(normalize_locale("es_ES.UTF-8"), "es-ES.UTF-8");
    EXPECT_EQ(normalize_locale("ca_ES@valencia"), "ca-ES@valencia");
    EXPECT_EQ(normalize_locale(""), "");
    EXPECT_EQ(normalize_locale("   "), "");
}

// An exact match, ignoring case and separator, wins. Otherwise the base language decides: Spanish
// goes to es-MX unless the region is exactly ES, and French to fr-FR unless it is CA, so "fr-ca-x"
// still gives fr-CA. No value means that the base language is not supported.
TEST(VoiceLocaleTest, MappingTable) {
    struct Case {
        const char* raw;
        std::optional<std::string> lang;
    };
    const std::vector<Case> cases = {
        // Every supported tag maps to itself, whatever its case or separator.
        {"zh-CN", "zh-CN"},
        {"zh-HK", "zh-HK"},
        {"zh-TW", "zh-TW"},
        {"da-DK", "da-DK"},
        {"nl-NL", "nl-NL"},
        {"en-US", "en-US"},
        {"fr-CA", "fr-CA"},
        {"fr-FR", "fr-FR"},
        {"de-DE", "de-DE"},
        {"hi-IN", "hi-IN"},
        {"it-IT", "it-IT"},
        {"ja-JP", "ja-JP"},
        {"ko-KR", "ko-KR"},
        {"pt-BR", "pt-BR"},
        {"es-ES", "es-ES"},
        {"es-MX", "es-MX"},
        {"EN-us", "en-US"},
        {"fr_CA", "fr-CA"},
        {"ZH_hk", "zh-HK"},
        // Base language and region rules.
        {" de_AT ", "de-DE"},
        {"en_GB", "en-US"},
        {"en", "en-US"},
        {"fr-BE", "fr-FR"},
        {"fr", "fr-FR"},
        {"fr-ca-x", "fr-CA"},
        {"pt-PT", "pt-BR"},
        {"pt", "pt-BR"},
        {"da", "da-DK"},
        {"nl-BE", "nl-NL"},
        {"hi", "hi-IN"},
        {"it-CH", "it-IT"},
        {"ja", "ja-JP"},
        {"ko", "ko-KR"},
        {"de-CH", "de-DE"},
        {"es", "es-MX"},
        {"es-AR", "es-MX"},
        {"es-US", "es-MX"},
        {"es-419", "es-MX"},
        {"es-es", "es-ES"},
        // An encoding or modifier stays attached to the region here.
        {"es_ES.UTF-8", "es-MX"},
        {"es_ES@euro", "es-MX"},
        // Chinese scripts and regions: only the second subtag counts.
        {"zh", "zh-CN"},
        {"zh-SG", "zh-CN"},
        {"zh-Hant", "zh-TW"},
        {"zh-hant", "zh-TW"},
        {"zh-Hant-TW", "zh-TW"},
        {"zh-Hant-HK", "zh-TW"},
        {"zh-Hans-HK", "zh-CN"},
        {"zh_hk", "zh-HK"},
        // Nothing to map.
        {"sv-SE", std::nullopt},
        {"nb-NO", std::nullopt},
        {"C", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_locale_to_voice_lang(c.raw), c.lang) << "raw=" << c.raw;
    }
}

// A list holds the request as written, its mapped tag, the other tags that begin with the same
// base, the remaining tags and the system entry, each once. For "zh-Hant" that is zh-Hant, zh-TW
// by mapping, zh-CN and zh-HK by base, then the other thirteen and the system.
TEST(VoiceLocaleTest, CandidateListsForRequests) {
    struct Case {
        const char* request;
        Candidates expected;
    };
    const std::vector<Case> cases = {
        {"es-MX", concat({"es-MX", "es-ES"}, all_tags_except({"es-MX", "es-ES"}))},
        {"pt-PT", concat({"pt-PT", "pt-BR"}, all_tags_except({"pt-BR"}))},
        {"en", concat({"en", "en-US"}, all_tags_except({"en-US"}))},
        {"", concat({}, all_tags_except({}))},
        {"   ", concat({}, all_tags_except({}))},
        // The mapping shares the request's key and is skipped; the request keeps its own case.
        {"FR-ca", concat({"FR-ca", "fr-FR"}, all_tags_except({"fr-CA", "fr-FR"}))},
        // Plain prefix test on the base.
        {"e", concat({"e", "en-US", "es-ES", "es-MX"}, all_tags_except({"en-US", "es-ES", "es-MX"}))},
        {"sv-SE", concat({"sv-SE"}, all_tags_except({}))},
        {"de-AT", concat({"de-AT", "de-DE"}, all_tags_except({"de-DE"}))},
        // An underscore stays in the request itself; its mapping is still found.
        {"de_AT", concat({"de_AT", "de-DE"}, all_tags_except({"de-DE"}))},
        {"zh-Hant", concat({"zh-Hant", "zh-TW", "zh-CN", "zh-HK"}, all_tags_except({"zh-CN", "zh-HK", "zh-TW"}))},
    };
    for (const Case& c : cases) {
        const Candidates got = _language_candidates(c.request);
        EXPECT_EQ(got, c.expected) << "request=" << c.request;
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), std::nullopt);
    }
}

// Eighteen entries are the request, the sixteen tags and the system entry. Duplicates are dropped
// by key, so a request with this text must not be taken for the system entry and push it out.
TEST(VoiceLocaleTest, ASystemEntryLookalikeRequestDoesNotDropTheSystemEntry) {
    const Candidates got = _language_candidates("__none__");
    ASSERT_EQ(got.size(), 18u);
    EXPECT_EQ(got.front(), std::optional<std::string>("__none__"));
    EXPECT_EQ(got.back(), std::nullopt);
}

// The sources are asked in the order platform, Qt, POSIX. An empty answer passes the question on.
TEST(VoiceLocaleTest, SystemLocaleTakesTheFirstSourceThatGivesText) {
    int posix_calls = 0;
    SystemLocaleSources sources;
    sources.platform_language = [] { return std::string(); };
    sources.qt_locale = [] { return std::string("pt-BR"); };
    sources.posix_locale = [&] {
        ++posix_calls;
        return std::string("de-DE");
    };
    EXPECT_EQ(get_system_locale(sources), "pt-BR");
    // A source after the one that answered is not called at all.
    EXPECT_EQ(posix_calls, 0);

    sources.platform_language = [] { return std::string("fr_CA"); };  // used unchanged
    EXPECT_EQ(get_system_locale(sources), "fr_CA");

    sources.platform_language = [] { return std::string(); };
    // A source that throws counts as one without an answer, so the next one is used and the
    // exception does not reach the caller.
    sources.qt_locale = []() -> std::string { throw std::runtime_error("no locale service"); };
    EXPECT_EQ(get_system_locale(sources), "de-DE");

    sources.posix_locale = [] { return std::string(); };
    EXPECT_EQ(get_system_locale(sources), "en-US");
}

// Uses the real sources of the machine, so only what holds everywhere is checked: some text, and a
// supported default.
TEST(VoiceLocaleTest, RealSystemLocaleIsNeverEmpty) {
    EXPECT_FALSE(get_system_locale().empty());
    const std::string lang = default_voice_lang();
    EXPECT_TRUE(std::find(SUPPORTED_VOICE_LANGS.begin(), SUPPORTED_VOICE_LANGS.end(), lang) !=
                SUPPORTED_VOICE_LANGS.end())
        << lang;
}

// Each variable is tried in turn until one maps to a supported tag. With LANG=sv_SE.UTF-8,
// LC_ALL=C and LC_MESSAGES=ko_KR the first two map to nothing, so the result is ko-KR. An empty
// variable is passed over in the same way.
TEST(VoiceLocaleTest, DefaultLanguageFallsBackToTheEnvironmentInItsOrder) {
    struct Case {
        const char* system;
        std::vector<std::pair<const char*, const char*>> env;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A supported system locale wins over the environment.
        {"de-AT", {{"LANG", "fr_FR.UTF-8"}}, "de-DE"},
        // LANG is read before LC_ALL.
        {"sv-SE", {{"LC_ALL", "it_IT.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "ja-JP"},
        // The value is cut at the "." before mapping, so the region counts.
        {"sv-SE", {{"LANG", "es_ES.UTF-8"}}, "es-ES"},
        {"sv-SE", {{"LANG", "sv_SE.UTF-8"}, {"LC_ALL", "C"}, {"LC_MESSAGES", "ko_KR"}}, "ko-KR"},
        {"sv-SE", {{"LANGUAGE", "nl_NL"}}, "nl-NL"},
        {"sv-SE", {{"LANG", ""}, {"LC_MESSAGES", "hi_IN.utf8"}}, "hi-IN"},
        {"sv-SE", {}, "en-US"},
        {"sv-SE", {{"LANG", "nb_NO.UTF-8"}}, "en-US"},
        // With every source empty the system locale is "en-US": the environment never gets a say.
        {"en-US", {{"LANG", "es_ES.UTF-8"}}, "en-US"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // Cleared before the case sets its own variables, so those not listed are really absent.
        clear_locale_env(env);
        for (const auto& [name, value] : c.env) env.set(name, value);
        EXPECT_EQ(default_voice_lang_for(c.system), c.expected) << "system=" << c.system;
    }
}

// No source is set, so the locale is already en-US. That is a supported language, and LANG is
// therefore not consulted although it would give es-ES.
TEST(VoiceLocaleTest, EmptySourcesGiveEnglishWhateverTheEnvironment) {
    EnvGuard env;
    clear_locale_env(env);
    env.set("LANG", "es_ES.UTF-8");
    SystemLocaleSources empty;
    EXPECT_EQ(get_system_locale(empty), "en-US");
    EXPECT_EQ(default_voice_lang_for(get_system_locale(empty)), "en-US");
}
