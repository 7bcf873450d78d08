#include "app/helpers/widget_config.h"

#include <stdexcept>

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
        {"marqueeSpeedMultiplier", 1.0},
        {"appearance", "dark"},
        {"contentProtection", true},
        {"autoHide", false},
        {"autoHideDelaySeconds", 0},
        {"autoOpenConsoleOnStream", true},
        {"transparency", DEFAULT_TRANSPARENCY()},
    };
}

// Files written before the delay existed only carry the on/off flag; "on" then
// means the first auto-hide preset.
constexpr std::int64_t LEGACY_AUTO_HIDE_DELAY = 10;

const Json& object_member(const Json& container, const char* key, const char* what) {
    static const Json empty = Json::object();
    const Json* value = find_member(container, key);
    if (!value) return empty;
    if (!value->is_object()) throw std::runtime_error(std::string(what) + " is not an object");
    return *value;
}

Json normalize_section(const Json& data) {
    if (!data.is_object()) throw std::runtime_error("top-level value is not an object");
    const Json& widget = object_member(data, "widget", "\"widget\"");
    const Json& trans = object_member(widget, "transparency", "\"transparency\"");

    std::int64_t delay = 0;
    if (const Json* stored = find_member(widget, "autoHideDelaySeconds")) {
        delay = normalize_auto_hide_delay_seconds(*stored);
    } else {
        delay = flag_member(widget, "autoHide", false) ? LEGACY_AUTO_HIDE_DELAY : 0;
    }

    const Json defaults = default_widget_settings();
    static const Json null_value;
    const Json* appearance = find_member(widget, "appearance");
    const Json* speed = find_member(widget, "marqueeSpeedMultiplier");

    Json transparency = Json::object();
    for (const auto& [key, default_value] : DEFAULT_TRANSPARENCY().items()) {
        const Json* value = find_member(trans, key);
        transparency[key] = value ? *value : default_value;
    }
    return Json{
        {"marqueeSpeedMultiplier", speed ? *speed : defaults.at("marqueeSpeedMultiplier")},
        {"appearance", normalize_island_appearance(appearance ? *appearance : null_value, "dark")},
        {"contentProtection", flag_member(widget, "contentProtection", true)},
        {"autoHide", delay > 0},
        {"autoHideDelaySeconds", delay},
        {"autoOpenConsoleOnStream", flag_member(widget, "autoOpenConsoleOnStream", true)},
        {"transparency", std::move(transparency)},
    };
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
        if (!text) throw std::runtime_error(error);
        const Json data = py_loads(*text);
        if (data.is_discarded()) throw std::runtime_error("invalid JSON in " + path);
        return normalize_section(data);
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
            // A file that does not parse holds nothing we can keep: it is
            // replaced, so one bad write never blocks every later save.
            Json existing = py_loads(*text);
            if (!existing.is_discarded() && existing.is_object()) document = std::move(existing);
        }
        document["widget"] = widget_settings;
        if (!write_file_atomic(path, py_dumps(document, {2, true}), &error)) throw std::runtime_error(error);

        const Json* speed = find_member(widget_settings, "marqueeSpeedMultiplier");
        log_info("[WIDGET_CONFIG] Guardado: marqueeSpeed=%s", {speed ? *speed : Json()});
        return true;
    } catch (const std::exception& e) {
        log_exception("[WIDGET_CONFIG] Error guardando: %s", {e.what()});
        return false;
    }
}

}  // namespace stelvane
