/*
 * Chooses the interface language, holds it for the whole process and looks texts up in the strings
 * table. init_language tries the saved setting, then the environment and the system locale, then
 * the default, and passes the result to set_language, which stores it in an atomic. get_language
 * runs this by itself if nothing was set before, so tr needs no start-up call. persist_language
 * only writes the setting to the shared config file; the language in use changes through
 * set_language.
 */
#include "app/helpers/localization.h"

#include <atomic>
#include <clocale>
#include <mutex>
#include <unordered_map>

#include <QLocale>

#include "app/helpers/settings_save_notice.h"
#include "app/helpers/strings_table.h"
#include "app/helpers/widget_config.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/text.h"
#include "platform/folders.h"

namespace stelvane {

namespace {

// The current language is read on the UI, callback-server and receive threads.
enum LanguageCode : int { kEs = 0, kEn = 1 };
std::atomic<int> g_current{kEs};
std::atomic<bool> g_initialized{false};

// Allocated once and never freed, so a thread still running while the process destroys its statics
// can go on locking it.
std::mutex& provider_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// Touch the returned object only while holding provider_mutex; std::function has no locking of its
// own.
ConfigPathProvider& provider() {
    static ConfigPathProvider* p = new ConfigPathProvider();
    return *p;
}

const char* code_name(int code) {
    return code == kEn ? "en" : "es";
}

struct Table {
    // The values point into STRINGS, which must outlive the map. If a key occurred twice, emplace
    // would keep the first entry.
    std::unordered_map<std::string, const StringEntry*> by_key;
    Table() {
        for (std::size_t i = 0; i < STRINGS_COUNT; ++i) by_key.emplace(STRINGS[i].key, &STRINGS[i]);
    }
};
const Table& table() {
    // Built on the first lookup, once even if threads race for it, and only read afterwards, so
    // lookups take no lock.
    static const Table t;
    return t;
}

// Cuts the encoding and the modifier: "es_ES.UTF-8" becomes "es_ES", and "es_ES@euro" does too.
std::string strip_encoding(const std::string& locale_name) {
    const auto dot = locale_name.find('.');
    std::string s = dot == std::string::npos ? locale_name : locale_name.substr(0, dot);
    const auto at = s.find('@');
    return at == std::string::npos ? s : s.substr(0, at);
}

}  // namespace

std::optional<std::string> normalize_language(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    // Only the beginning is compared, after trimming and lowering the case: "en_US.UTF-8" and " EN
    // " both give "en", while "fr_FR" and "C" give nullopt.
    const std::string v = unicode_lower(py_strip(*value));
    if (v.rfind("en", 0) == 0) return std::string("en");
    if (v.rfind("es", 0) == 0) return std::string("es");
    return std::nullopt;
}

std::optional<std::string> normalize_language(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return normalize_language(std::optional<std::string>(value.get<std::string>()));
}

void set_config_path_provider(ConfigPathProvider p) {
    std::lock_guard<std::mutex> lock(provider_mutex());
    provider() = std::move(p);
}

std::string _widget_config_path_for_language() {
    ConfigPathProvider p;
    {
        // The provider is copied under the lock and called after it is released; otherwise a
        // provider that itself calls set_config_path_provider would deadlock.
        std::lock_guard<std::mutex> lock(provider_mutex());
        p = provider();
    }
    if (p) {
        try {
            return p();
        } catch (...) {
            log_debug("[I18N] proveedor de ruta falló; uso la ruta del repo");
        }
    }
    return path_join(path_join(path_join(executable_dir(), "app"), "storage"), "widget_config.json");
}

std::optional<std::string> read_persisted_language() {
    try {
        const std::string path = _widget_config_path_for_language();
        if (!file_exists(path)) return std::nullopt;
        std::string error;
        // Read without the file mutex: persist_language replaces the file by a rename, so its
        // writes are seen either whole or not at all.
        const auto text = read_file(path, &error);
        if (!text) throw std::runtime_error(error);
        const Json data = py_loads(*text);
        // Ends in the catch below as "no saved language". The damaged file stays where it is;
        // persist_language is the one that moves it aside.
        if (data.is_discarded()) throw std::runtime_error("invalid JSON in " + path);
        if (!data.is_object()) return std::nullopt;
        const auto it = data.find(WIDGET_CONFIG_LANGUAGE);
        if (it == data.end()) return std::nullopt;
        return normalize_language(*it);
    } catch (const std::exception& e) {
        log_debug("[I18N] no se pudo leer el idioma persistido: %s", {e.what()});
        return std::nullopt;
    }
}

bool persist_language(const std::optional<std::string>& language) {
    const auto lang = normalize_language(language);
    // An unknown language is refused before the file is touched, and no save failure is reported
    // for it.
    if (!lang) return false;
    try {
        const std::string path = _widget_config_path_for_language();
        // Held from the read to the write, so another holder of this mutex cannot save in between
        // and have its change overwritten.
        std::lock_guard<std::mutex> lock(widget_config_file_mutex());
        Json data = Json::object();
        if (file_exists(path)) {
            std::string why;
            const auto text = read_file(path, &why);
            // Unreadable is not empty: writing the language alone would drop
            // the island preferences kept in the same file.
            if (!text) throw std::runtime_error("cannot read " + path + ": " + why);
            Json parsed = py_loads(*text);
            // Valid JSON that is not an object counts as damaged too. Once the file is aside, data
            // is still empty and the new file will hold the language alone.
            if (!parsed.is_discarded() && parsed.is_object()) {
                data = std::move(parsed);
            } else if (const auto aside = move_aside_corrupt(path, &why)) {
                log_warning("[I18N] widget_config.json dañado guardado aparte como %s", {Json(*aside)});
            } else {
                throw std::runtime_error("cannot set the damaged " + path + " aside: " + why);
            }
        }
        const auto it = data.find(WIDGET_CONFIG_LANGUAGE);
        // The value is already stored: the call succeeds without a write and without a save
        // notice.
        if (it != data.end() && it->is_string() && it->get<std::string>() == *lang) return true;
        data[WIDGET_CONFIG_LANGUAGE] = *lang;  // ordered_json keeps an existing key in place, appends a new one

        std::string error;
        if (!make_dirs(parent_dir(path), &error)) throw std::runtime_error(error);
        // Temporary file and rename: the island preferences share this file and
        // a torn write must never wipe them.
        PyDumpOptions options;
        options.indent = 2;
        options.ensure_ascii = true;
        if (!write_file_atomic(path, py_dumps(data, options), &error)) throw std::runtime_error(error);
        report_settings_save_success(WIDGET_CONFIG_FILENAME);
        return true;
    } catch (const std::exception& e) {
        log_error("[I18N] no se pudo persistir el idioma: %s", {e.what()});
        report_settings_save_failure(WIDGET_CONFIG_FILENAME, e.what());
        return false;
    }
}

std::optional<std::string> detect_os_language() {
    // The first variable that names a supported language wins and others are passed over:
    // LC_ALL=fr_FR with LANG=en_US gives "en".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        if (auto lang = normalize_language(std::optional<std::string>(v))) return lang;
    }
    try {
        // Query only: setting the C locale would change how numbers are formatted.
        std::string current;
        if (const char* c = std::setlocale(LC_MESSAGES, nullptr)) current = strip_encoding(c);
        // "C" and "POSIX" name no language. Clearing them lets the Qt system locale be asked next,
        // and an empty result after that gives nullopt.
        if (current == "C" || current == "POSIX") current.clear();
        if (current.empty()) current = strip_encoding(QLocale::system().name().toStdString());
        if (current == "C" || current == "POSIX") current.clear();
        return normalize_language(std::optional<std::string>(current));
    } catch (...) {
        return std::nullopt;
    }
}

std::string set_language(const std::optional<std::string>& language) {
    // An unknown language leaves the current one in place, yet the state still counts as
    // initialized, so get_language will not start a detection later. The return value is the
    // language really in force.
    if (const auto lang = normalize_language(language)) g_current.store(*lang == "en" ? kEn : kEs);
    g_initialized.store(true);
    return code_name(g_current.load());
}

std::string init_language() {
    auto lang = read_persisted_language();
    if (!lang) lang = detect_os_language();
    if (!lang) lang = std::string(DEFAULT_LANGUAGE);
    return set_language(lang);
}

std::string get_language() {
    // Without an earlier set_language or init_language, the first lookup through tr reads the
    // config file here.
    if (!g_initialized.load()) init_language();
    return code_name(g_current.load());
}

std::string tr_in(const std::optional<std::string>& language, const std::string& key, const FormatFields& fields) {
    const std::string lang = normalize_language(language).value_or(DEFAULT_LANGUAGE);
    const auto& by_key = table().by_key;
    const auto it = by_key.find(key);
    // An unknown key is returned as the text itself, so it shows up in the interface instead of
    // failing.
    if (it == by_key.end()) return key;
    const char* templ = lang == "en" ? it->second->en : it->second->es;
    // An entry without an English text falls back to the Spanish one.
    if (!templ) templ = it->second->es;
    // Without fields the template does not pass through format_fields, so any placeholders in it
    // stay visible.
    if (fields.empty()) return templ;
    if (auto filled = format_fields(templ, fields)) return *filled;
    Json names = Json::array();
    for (const auto& [name, value] : fields) names.push_back(name);  // std::map: already sorted
    log_debug("[I18N] no se pudo formatear %r con %r", {key, names});
    return templ;
}

std::string tr(const std::string& key, const FormatFields& fields) {
    return tr_in(get_language(), key, fields);
}

void _reset_localization_state() {
    g_current.store(kEs);
    g_initialized.store(false);
    set_config_path_provider(nullptr);
}

}  // namespace stelvane
