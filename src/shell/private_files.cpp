/*
 * Gathers the program's folders and log files into one list and hands each to restrict_to_owner,
 * so that a path that cannot be closed is logged and the rest are still handled.
 */
#include "shell/private_files.h"

#include <string>
#include <vector>

#include "app/config/config.h"
#include "base/files.h"
#include "base/log.h"
#include "shell/error_log.h"
#include "shell/process_environment.h"

namespace stelvane {

void _restrict_private_files() {
    // This call and the next may create their folder, and throw when they cannot; no path has been
    // checked by then.
    const std::string user_data = _user_data_dir();
    const std::string config_dir = _config_dir();
    const RuntimeConfig& cfg = config();
    std::vector<std::string> paths = {
        user_data,        config_dir,     path_join(config_dir, "html_widgets"),
        cfg.APP_DATA_DIR, cfg.CONFIG_DIR, path_join(cfg.APP_DATA_DIR, "cdp_profile"),
    };
    const std::string log = path_join(_log_root(), "error.log");
    paths.push_back(log);
    // Rotated logs carry a number after the name: error.log.1, then error.log.2, up to
    // ERROR_LOG_BACKUPS.
    for (int backup = 1; backup <= static_cast<int>(ERROR_LOG_BACKUPS); ++backup)
        paths.push_back(log + "." + std::to_string(backup));
    paths.push_back(path_join(_log_root(), "island-diagnostics.log"));

    for (const std::string& path : paths) {
        std::string error;
        // False with an empty error text is neither a change nor a failure, so nothing is logged.
        if (restrict_to_owner(path, &error)) {
            log_info("[FILES] %s estaba abierto a otras cuentas; ahora solo lo usa tu usuario", {Json(path)});
        } else if (!error.empty()) {
            log_warning("[FILES] No se pudo cerrar %s a otras cuentas: %s", {Json(path), Json(error)});
        }
    }
}

}  // namespace stelvane
