/*
 * Lists the connected screens and keeps the chosen monitor in a JSON file in the folder that
 * config_dir names. The overloads without a snapshot take one and pass it on, so a single call
 * works on one view of the screens. A save reads the stored document, replaces the active index
 * and the screen list and writes it all back; it gets that list from get_available_monitors, which
 * in turn loads the stored preference. Exceptions inside the try blocks are logged and become an
 * empty list, index 0 or false.
 */
#include "app/helpers/screen_config.h"

#include <stdexcept>

#include "app/helpers/localization.h"
#include "app/helpers/settings_keys.h"
#include "app/helpers/settings_save_notice.h"
#include "app/helpers/settings_values.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_json.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

std::string screen_config_path(const ConfigDirProvider& config_dir) {
    return path_join(config_dir(), SCREEN_CONFIG_FILENAME);
}

// What a save starts from when no usable file exists. save_monitor_preference overwrites both keys
// before writing.
Json fresh_document() {
    return Json{{settings_key::ACTIVE_SCREEN_INDICES, Json::array({0})}, {settings_key::SCREENS, Json::array()}};
}

// indices[0] as the stored file would give it: a list's first element, a
// text's first character; anything else cannot be indexed.
Json first_element(const Json& indices) {
    // front() on an empty list is undefined, so callers must rule that out first;
    // load_monitor_preference does so with py_truthy.
    if (indices.is_array()) return indices.front();
    if (indices.is_string()) {
        return cut_code_points(indices.get_ref<const std::string&>(), 1);
    }
    throw std::runtime_error("active_screen_indices cannot be indexed");
}

// The stored document, or nullopt with `problem` set when it is unreadable or
// not a JSON object; `damaged` tells the second case (the content is at fault,
// not the file's permissions).
std::optional<Json> read_document(const std::string& path, std::string& problem, bool* damaged) {
    // damaged is left untouched when the read fails, so the caller must set it to false beforehand
    // to tell the two cases apart.
    const std::optional<std::string> text = read_file(path, &problem);
    if (!text) return std::nullopt;
    Json data = py_loads(*text);
    if (data.is_discarded()) {
        problem = "invalid JSON in " + path;
        *damaged = true;
        return std::nullopt;
    }
    if (!data.is_object()) {
        problem = "top-level value is not an object in " + path;
        *damaged = true;
        return std::nullopt;
    }
    return data;
}

// Truncated or junk: kept beside under another name, so neither the defaults
// used now nor the next save can destroy it.
void set_damaged_file_aside(const std::string& path) {
    std::string error;
    if (const auto target = move_aside_corrupt(path, &error)) {
        log_warning("[MONITOR] screen_config.json dañado guardado aparte como %s", {Json(*target)});
    } else {
        log_error("[MONITOR] No se pudo apartar screen_config.json dañado: %s", {Json(error)});
    }
}

}  // namespace

Json get_available_monitors(const ConfigDirProvider& config_dir) {
    return get_available_monitors(config_dir, read_screen_snapshot());
}

Json get_available_monitors(const ConfigDirProvider& config_dir, const ScreenSnapshot& snapshot) {
    try {
        log_info("[MONITOR] Getting available monitors...");
        if (!snapshot.has_application) {
            log_warning("[MONITOR] No QApplication instance found");
            return Json::array();
        }
        // The active mark comes from the stored preference, read from the file on each call, and
        // not from where a window is now.
        const int active = _clamp_monitor_index(load_monitor_preference(config_dir, snapshot), snapshot);
        log_info("[MONITOR] Found %d screens", {snapshot.screens.size()});
        Json monitors = Json::array();
        for (std::size_t i = 0; i < snapshot.screens.size(); ++i) {
            const ScreenInfo& screen = snapshot.screens[i];
            const ScreenRect& g = screen.geometry;
            // Indexes start at 0, and geometry is x, y, width, height; monitor_menu_line relies on
            // that order for the size.
            monitors.push_back(Json{
                {"index", i},
                {"name", screen.name},
                {"geometry", Json::array({g.x, g.y, g.width, g.height})},
                {"is_primary", static_cast<int>(i) == snapshot.primary_index},
                {"is_active", static_cast<int>(i) == active},
            });
            log_info("[MONITOR] Monitor %d: %s - %dx%d", {i, screen.name, g.width, g.height});
        }
        log_info("[MONITOR] Returning %d monitors", {monitors.size()});
        return monitors;
    } catch (const std::exception& e) {
        log_exception("[MONITOR] Error obteniendo monitores: %s", {e.what()});
        return Json::array();
    }
}

int load_monitor_preference(const ConfigDirProvider& config_dir) {
    return load_monitor_preference(config_dir, read_screen_snapshot());
}

int load_monitor_preference(const ConfigDirProvider& config_dir, const ScreenSnapshot& snapshot) {
    try {
        Json preferred = 0;
        const std::string path = screen_config_path(config_dir);
        if (path_present(path)) {
            std::string problem;
            bool damaged = false;
            const std::optional<Json> data = read_document(path, problem, &damaged);
            if (!data) {
                // Only damaged content is moved; a file that cannot be read stays in place. Either
                // way the throw leads to index 0, and once the file is aside the next load takes
                // the default without an error.
                if (damaged) set_damaged_file_aside(path);
                throw std::runtime_error(problem);
            }
            const Json* stored = find_member(*data, settings_key::ACTIVE_SCREEN_INDICES);
            // A missing key counts as [0]. An empty list or null is not truthy and leaves
            // preferred at 0, while [2, 1] gives 2.
            const Json indices = stored ? *stored : Json::array({0});
            if (py_truthy(indices)) preferred = first_element(indices);
        }
        // The stored number may date from a time with other monitors connected, so it is checked
        // against the present screens.
        return _clamp_monitor_index(preferred, snapshot);
    } catch (const std::exception& e) {
        log_exception("[MONITOR] Error cargando preferencia: %s", {e.what()});
        return 0;
    }
}

bool save_monitor_preference(const ConfigDirProvider& config_dir, const Json& monitor_index) {
    return save_monitor_preference(config_dir, monitor_index, read_screen_snapshot());
}

bool save_monitor_preference(const ConfigDirProvider& config_dir, const Json& monitor_index,
                             const ScreenSnapshot& snapshot) {
    // Checked before anything is written, so the file, the screen list and the log all carry the
    // same index.
    const int index = _clamp_monitor_index(monitor_index, snapshot);
    try {
        const std::string path = screen_config_path(config_dir);
        std::string error;
        if (!make_dirs(parent_dir(path), &error)) throw std::runtime_error(error);
        Json document = fresh_document();
        if (path_present(path)) {
            std::string problem;
            bool damaged = false;
            std::optional<Json> existing = read_document(path, problem, &damaged);
            // A damaged file is set aside and replaced: keeping it in place
            // would silently stop every later monitor choice from being
            // remembered. One that cannot be read at all is left alone.
            if (existing) {
                // The whole stored document is kept, so keys this code knows nothing about survive
                // the save.
                document = std::move(*existing);
            } else if (damaged) {
                log_warning("[MONITOR] screen_config.json ilegible; se reemplaza: %s", {problem});
                set_damaged_file_aside(path);
            } else {
                // Goes to the catch below before anything is written, and the caller gets false.
                throw std::runtime_error(problem);
            }
        }
        document[settings_key::ACTIVE_SCREEN_INDICES] = Json::array({index});
        Json screens = get_available_monitors(config_dir, snapshot);
        // The list was built while the file still held the earlier choice, so its active marks are
        // redone here. Changing from 0 to 1, the list arrives with screen 0 marked and leaves with
        // screen 1 marked.
        for (Json& entry : screens) entry["is_active"] = entry.value("index", -1) == index;
        document[settings_key::SCREENS] = std::move(screens);
        // The file is replaced as a whole, so an interrupted save leaves the former one.
        if (!write_file_atomic(path, py_dumps(document, {2, true}), &error)) throw std::runtime_error(error);
        log_info("[MONITOR] Preferencia guardada: Monitor %s", {index});
        report_settings_save_success(SCREEN_CONFIG_FILENAME);
        return true;
    } catch (const std::exception& e) {
        log_exception("[MONITOR] Error guardando preferencia: %s", {e.what()});
        report_settings_save_failure(SCREEN_CONFIG_FILENAME, e.what());
        return false;
    }
}

// An entry with index 1, an empty name and geometry [1920, 0, 2560, 1440] gives "Monitor 2 ✓
// (2560x1440)" when selected_index is 1. The entry must be an object and its name, if present, a
// text, because value() throws otherwise.
MonitorMenuLine monitor_menu_line(const Json& entry, int selected_index) {
    MonitorMenuLine line;
    // An index that cannot be read as an integer counts as 0.
    line.index = static_cast<int>(py_int(entry.value("index", Json(0))).value_or(0));
    line.text = entry.value("name", std::string());
    // The substitute name counts from 1 for the reader, while line.index keeps counting from 0.
    if (line.text.empty()) line.text = "Monitor " + std::to_string(line.index + 1);
    if (py_truthy(entry.value("is_primary", Json(false)))) line.text += tr("menu.monitor_primary_suffix");
    line.selected = line.index == selected_index;
    if (line.selected) line.text += " ✓";
    const Json geometry = entry.value("geometry", Json::array());
    // A geometry of any other shape only leaves the size out; the rest of the line stands.
    if (geometry.is_array() && geometry.size() == 4)
        line.text += " (" + py_str(geometry[2]) + "x" + py_str(geometry[3]) + ")";
    return line;
}

}  // namespace stelvane
