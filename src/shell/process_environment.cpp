/*
 * Keeps the process markers and the argument list behind one mutex and derives the runtime
 * environment and the folders from them. _apply_packaged_markers has to run before
 * _apply_default_environment and before the folder functions are used, because they branch on the
 * frozen marker. The accessors hand out copies, so no caller holds a reference into the guarded
 * state.
 */
#include "shell/process_environment.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "build_defaults.h"
#include "platform/folders.h"

namespace stelvane {

namespace {

// Allocated on first use and never freed, like the two holders below, so code that still runs
// while the process exits can use them.
std::mutex& state_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

ProcessMarkers& markers_storage() {
    static ProcessMarkers* m = new ProcessMarkers();
    return *m;
}

std::vector<std::string>& arguments_storage() {
    static std::vector<std::string>* a = new std::vector<std::string>();
    return *a;
}

// The production backend: the same value as the production API host default.
const char* const PRODUCTION_BACKEND_URL = STELVANE_PROD_API_HOST;

struct TargetEntry {
    const char* value;
    const char* env;
};
// Values are in lower case because the lookup lowers the given word first.
constexpr TargetEntry TARGET_TABLE[] = {
    {"prod", "production"}, {"production", "production"}, {"local", "testing"},
    {"dev", "testing"},     {"testing", "testing"},
};

std::string folder_of_main_entry() {
    return executable_dir();
}

// The user's own data: closed to other accounts from its creation.
std::string make_folder(const std::string& path) {
    std::string error;
    if (!make_private_dirs(path, &error)) throw std::runtime_error("cannot create folder " + path + ": " + error);
    return path;
}

}  // namespace

ProcessMarkers process_markers() {
    std::lock_guard<std::mutex> lock(state_mutex());
    return markers_storage();
}

void set_process_markers(const ProcessMarkers& markers) {
    std::lock_guard<std::mutex> lock(state_mutex());
    markers_storage() = markers;
}

// Markers that are already frozen stay untouched, and a resource folder set earlier is kept. The
// mutex is not recursive: what is called while it is held, such as resource_folder_for, must not
// read the markers through process_markers.
void _apply_packaged_markers() {
    std::lock_guard<std::mutex> lock(state_mutex());
    ProcessMarkers& m = markers_storage();
    if (m.frozen) return;
    m.frozen = true;
    if (!m.meipass) m.meipass = resource_folder_for(executable_dir());
}

std::string resource_folder_for(const std::string& executable_folder) {
    const auto holds_page = [](const std::string& folder) {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable folder count as false instead of
        // throwing.
        return std::filesystem::is_directory(std::filesystem::path(folder) / "dynamic_island_static", ec);
    };
    if (holds_page(executable_folder)) return executable_folder;
    const std::string installed =
        (std::filesystem::path(executable_folder).parent_path() / "share" / "stelvane-desktop")
            .lexically_normal()
            .string();
    if (holds_page(installed)) return installed;
    return executable_folder;
}

// Splits the arguments into switches and the rest in one pass; when the switch is repeated, the
// last value wins. {"app", "--target", "prod", "-v"} selects production and returns {"app", "-v"}.
std::vector<std::string> _apply_target_flag(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return argv;
    std::vector<std::string> remaining;
    std::optional<std::string> selected;
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    for (std::size_t i = 0; i < rest.size();) {
        const std::string& entry = rest[i];
        // A "--target" in last place has no value and stays in the list as an ordinary argument.
        // Otherwise the next entry is taken as the value, even when it begins with dashes.
        if (entry == "--target" && i + 1 < rest.size()) {
            selected = rest[i + 1];
            i += 2;
        } else if (entry.rfind("--target=", 0) == 0) {
            selected = entry.substr(entry.find('=') + 1);
            i += 1;
        } else {
            remaining.push_back(entry);
            i += 1;
        }
    }
    if (!selected) return argv;

    // Spaces and letter case do not matter: " PROD " becomes "prod" and finds the production row.
    // An unknown word leaves the environment as it was, yet its switch is still removed from the
    // result.
    const std::string key = ascii_lower(py_strip(*selected));
    const char* env = nullptr;
    for (const auto& row : TARGET_TABLE)
        if (key == row.value) env = row.env;
    if (!env) {
        print_err_line("[--target] valor desconocido '" + *selected + "' (usar prod|local), ignorando");
    } else {
        // Overwrites a value inherited from the shell, so the switch wins over it. Changing the
        // environment is not thread-safe, which ties this to start-up, before other threads read
        // it.
        setenv("STELVANE_ENV", env, 1);
        // For testing, the two host variables keep whatever they held before.
        if (std::string(env) == "production") {
            setenv("STELVANE_API_HOST", PRODUCTION_BACKEND_URL, 1);
            setenv("STELVANE_SOCKET_HOST", PRODUCTION_BACKEND_URL, 1);
        }
        print_err_line("[--target] " + *selected + " -> STELVANE_ENV=" + env);
    }
    std::vector<std::string> out;
    out.reserve(remaining.size() + 1);
    out.push_back(argv.front());
    out.insert(out.end(), remaining.begin(), remaining.end());
    return out;
}

void _apply_default_environment() {
    if (process_markers().frozen && std::getenv("STELVANE_ENV") == nullptr) setenv("STELVANE_ENV", "production", 1);
}

std::vector<std::string> process_arguments() {
    std::lock_guard<std::mutex> lock(state_mutex());
    return arguments_storage();
}

void set_process_arguments(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(state_mutex());
    arguments_storage() = std::move(args);
}

std::optional<std::string> _legacy_frozen_dir() {
    if (!process_markers().frozen) return std::nullopt;
    return executable_dir();
}

std::string _user_data_dir() {
    return make_folder(path_join(local_app_data_dir(), "Stelvane"));
}

std::string _base_path() {
    // One copy serves both tests, so the two fields come from the same moment.
    const ProcessMarkers m = process_markers();
    if (m.frozen && m.meipass) return *m.meipass;
    return folder_of_main_entry();
}

std::string _config_dir() {
    // Only the frozen case creates the folder; otherwise the path beside the executable is
    // returned without checking that it exists.
    if (process_markers().frozen) return make_folder(path_join(path_join(_user_data_dir(), "app"), "storage"));
    return path_join(path_join(folder_of_main_entry(), "app"), "storage");
}

}  // namespace stelvane
