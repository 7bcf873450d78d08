#include "app/helpers/widget_config.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/helpers/localization.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/settings_values.h"
#include "app/helpers/widget_preferences.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"

namespace stelvane {

namespace {

// The loader's own table of the section's defaults, in the order it is built.
Json default_widget_settings() {
    return Json{
        {settings_key::MARQUEE_SPEED_MULTIPLIER, 1.0},
        {settings_key::APPEARANCE, "dark"},
        {settings_key::CONTENT_PROTECTION, true},
        {settings_key::AUTO_HIDE, false},
        {settings_key::AUTO_HIDE_DELAY_SECONDS, 0},
        {settings_key::AUTO_OPEN_CONSOLE_ON_STREAM, true},
        {settings_key::TRANSPARENCY, DEFAULT_TRANSPARENCY()},
    };
}

// A member the loader cannot use as a section: its defaults, and the reason
// noted, so the caller keeps a copy of what the file held.
const Json& object_member(const Json& container, const char* key, const char* what,
                          std::vector<std::string>& problems) {
    static const Json empty = Json::object();
    const Json* value = find_member(container, key);
    if (!value) return empty;
    if (!value->is_object()) {
        problems.push_back(std::string(what) + " is not an object");
        return empty;
    }
    return *value;
}

bool is_plain_number(const Json& value) {
    return value.is_number() && !value.is_boolean();
}

// A window opacity: a number within 0..1 as it was written; out of range it
// is clamped, and a value of another kind takes the default.
Json opacity_value(const Json* value, const Json& default_value) {
    if (!value || !is_plain_number(*value)) return default_value;
    const double v = value->get<double>();
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return *value;
}

Json duration_value(const Json* value, const Json& default_value) {
    if (!value || !is_plain_number(*value)) return default_value;
    if (value->is_number_float()) {
        const double v = value->get<double>();
        if (!(v == v)) return default_value;  // NaN
        return v <= 0.0 ? std::int64_t{0} : static_cast<std::int64_t>(v);
    }
    if (value->is_number_unsigned()) return *value;
    return std::max<std::int64_t>(0, value->get<std::int64_t>());
}

// Each member by its kind, so a value the file holds in the wrong form (a
// text where a number goes) is corrected here and never written back.
Json normalize_transparency(const Json& trans) {
    const Json& defaults = DEFAULT_TRANSPARENCY();
    Json out = Json::object();
    for (const auto& [key, default_value] : defaults.items()) {
        const Json* value = find_member(trans, key);
        if (default_value.is_boolean()) {
            out[key] = value ? Json(py_truthy(*value)) : default_value;
        } else if (key == settings_key::PULSE_DURATION_MS) {
            out[key] = duration_value(value, default_value);
        } else {
            out[key] = opacity_value(value, default_value);
        }
    }
    return out;
}

Json normalize_section(const Json& data, std::vector<std::string>& problems) {
    const Json& widget = object_member(data, WIDGET_CONFIG_SECTION, "\"widget\"", problems);
    const Json& trans = object_member(widget, settings_key::TRANSPARENCY, "\"transparency\"", problems);

    std::int64_t delay = 0;
    if (const Json* stored = find_member(widget, settings_key::AUTO_HIDE_DELAY_SECONDS)) {
        delay = normalize_auto_hide_delay_seconds(*stored);
    } else {
        // Files written before the delay existed only carry the on/off flag.
        delay = flag_member(widget, settings_key::AUTO_HIDE, false) ? AUTO_HIDE_FIRST_PRESET_SECONDS : 0;
    }

    const Json defaults = default_widget_settings();
    static const Json null_value;
    const Json* appearance = find_member(widget, settings_key::APPEARANCE);
    const Json* speed = find_member(widget, settings_key::MARQUEE_SPEED_MULTIPLIER);
    return Json{
        {settings_key::MARQUEE_SPEED_MULTIPLIER,
         speed && is_plain_number(*speed) ? *speed : defaults.at(settings_key::MARQUEE_SPEED_MULTIPLIER)},
        {settings_key::APPEARANCE, normalize_island_appearance(appearance ? *appearance : null_value, "dark")},
        {settings_key::CONTENT_PROTECTION, flag_member(widget, settings_key::CONTENT_PROTECTION, true)},
        {settings_key::AUTO_HIDE, delay > 0},
        {settings_key::AUTO_HIDE_DELAY_SECONDS, delay},
        {settings_key::AUTO_OPEN_CONSOLE_ON_STREAM,
         flag_member(widget, settings_key::AUTO_OPEN_CONSOLE_ON_STREAM, true)},
        {settings_key::TRANSPARENCY, normalize_transparency(trans)},
    };
}

// The language key belongs to the text table, but this writer rewrites it: a
// value the table would not read ("language": 42) is dropped rather than
// carried into every later save, and a readable one is stored normalised.
void normalize_language_member(Json& document) {
    const auto it = document.find(WIDGET_CONFIG_LANGUAGE);
    if (it == document.end()) return;
    const std::optional<std::string> language = normalize_language(*it);
    if (language)
        *it = *language;
    else
        document.erase(it);
}

void keep_unreadable_aside(const std::string& path) {
    std::string error;
    if (const auto target = move_aside_corrupt(path, &error)) {
        log_warning("[WIDGET_CONFIG] Archivo dañado guardado aparte como %s", {Json(*target)});
    } else {
        log_error("[WIDGET_CONFIG] No se pudo apartar el archivo dañado %s: %s", {Json(path), Json(error)});
    }
}

void keep_copy_aside(const std::string& path, const std::string& text) {
    std::string error;
    if (const auto target = copy_aside_corrupt(path, text, &error)) {
        log_warning("[WIDGET_CONFIG] Copia del archivo guardada aparte como %s", {Json(*target)});
    } else {
        log_error("[WIDGET_CONFIG] No se pudo copiar aparte %s: %s", {Json(path), Json(error)});
    }
}

}  // namespace

std::mutex& widget_config_file_mutex() {
    static std::mutex* m = new std::mutex();  // never destroyed: a saver may run during exit
    return *m;
}

std::string _widget_config_path(const ConfigDirProvider& config_dir) {
    return path_join(config_dir(), WIDGET_CONFIG_FILENAME);
}

Json load_widget_config(const ConfigDirProvider& config_dir) {
    try {
        const std::string path = _widget_config_path(config_dir);
        if (!path_present(path)) return default_widget_settings();
        std::string error;
        const std::optional<std::string> text = read_file(path, &error);
        // Unreadable (permissions) is not damaged: the file stays where it is.
        if (!text) throw std::runtime_error(error);
        const Json data = py_loads(*text);
        if (data.is_discarded() || !data.is_object()) {
            // Truncated or junk: set aside before anything writes defaults over it.
            log_error("[WIDGET_CONFIG] Error cargando: %s",
                      {Json(data.is_discarded() ? "invalid JSON in " + path : "top-level value is not an object")});
            std::lock_guard<std::mutex> lock(widget_config_file_mutex());
            keep_unreadable_aside(path);
            return default_widget_settings();
        }
        std::vector<std::string> problems;
        Json section = normalize_section(data, problems);
        if (!problems.empty()) {
            std::string joined;
            for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
            log_error("[WIDGET_CONFIG] Error cargando: %s", {Json(joined)});
            // The language and other keys still stand in the file; the next
            // save replaces the unusable section, so keep a copy of it first.
            keep_copy_aside(path, *text);
        }
        return section;
    } catch (const std::exception& e) {
        log_exception("[WIDGET_CONFIG] Error cargando: %s", {e.what()});
        return default_widget_settings();
    }
}

bool save_widget_config(const ConfigDirProvider& config_dir, const Json& widget_settings) {
    try {
        const std::string path = _widget_config_path(config_dir);
        std::string error;
        if (!make_dirs(parent_dir(path), &error)) throw std::runtime_error(error);

        std::lock_guard<std::mutex> lock(widget_config_file_mutex());
        Json document = Json::object();
        if (path_present(path)) {
            const std::optional<std::string> text = read_file(path, &error);
            // A file we cannot read may still hold the language and other
            // writers' keys; replacing it blind would lose them.
            if (!text) throw std::runtime_error("cannot read " + path + ": " + error);
            // A file that does not parse is set aside first, so one bad write
            // never blocks every later save and nothing of it is lost.
            Json existing = py_loads(*text);
            if (!existing.is_discarded() && existing.is_object())
                document = std::move(existing);
            else
                keep_unreadable_aside(path);
        }
        normalize_language_member(document);
        document[WIDGET_CONFIG_SECTION] = widget_settings;
        if (!write_file_atomic(path, py_dumps(document, {2, true}), &error)) throw std::runtime_error(error);

        const Json* speed = find_member(widget_settings, settings_key::MARQUEE_SPEED_MULTIPLIER);
        log_info("[WIDGET_CONFIG] Guardado: marqueeSpeed=%s", {speed ? *speed : Json()});
        report_settings_save_success(WIDGET_CONFIG_FILENAME);
        return true;
    } catch (const std::exception& e) {
        log_exception("[WIDGET_CONFIG] Error guardando: %s", {e.what()});
        report_settings_save_failure(WIDGET_CONFIG_FILENAME, e.what());
        return false;
    }
}

}  // namespace stelvane
