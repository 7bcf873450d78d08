/*
 * Moves the error log and the settings folder from the legacy folder to the user folder, each only
 * when the source exists and nothing is found at the destination. The two moves are guarded
 * separately, so a failure in one is printed and the other is still tried.
 */
#include "shell/legacy_migration.h"

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "shell/process_environment.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// Both folders compared as the platform would: "." and ".." collapsed,
// redundant separators dropped, letter case ignored.
std::string comparable(const std::string& path) {
    // "/opt/App/./" becomes "/opt/App/", then loses its slash and its capitals: "/opt/app". The
    // text is only for comparing; the moves use the paths as given.
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return unicode_lower(p);
}

// Looks at the entry itself and does not follow links, so a dangling link at the destination also
// counts as something there.
bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Rename where possible; across file systems copy, then remove the source.
void move_item(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    // Only a move between file systems falls through to copying; other errors go to the caller.
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Reached only when the copy did not throw, so a failed copy leaves the source whole.
    fs::remove_all(from);
}

}  // namespace

void migrate_legacy_state(const std::string& legacy_dir, const std::string& user_dir) {
    // With one and the same folder there is nothing to move.
    if (comparable(legacy_dir) == comparable(user_dir)) return;
    const fs::path legacy(legacy_dir);
    const fs::path user(user_dir);

    try {
        std::error_code ec;
        const fs::path log_from = legacy / "error.log";
        const fs::path log_to = user / "error.log";
        if (fs::is_regular_file(log_from, ec) && !something_at(log_to)) move_item(log_from, log_to);
    } catch (const std::exception& e) {
        print_err_line(std::string("[migration] no se pudo migrar error.log legacy: ") + e.what());
    }

    try {
        std::error_code ec;
        const fs::path storage_from = legacy / "app" / "storage";
        const fs::path storage_to = user / "app" / "storage";
        if (fs::is_directory(storage_from, ec) && !something_at(storage_to)) {
            // Neither the rename nor the copy creates missing parent folders.
            fs::create_directories(user / "app");
            move_item(storage_from, storage_to);
        }
    } catch (const std::exception& e) {
        print_err_line(std::string("[migration] no se pudo migrar app/storage legacy: ") + e.what());
    }
}

void _migrate_legacy_windows_state() {
    const auto legacy = _legacy_frozen_dir();
    // Without a legacy folder there is no source, and the user folder is not even asked for.
    if (!legacy) return;
    migrate_legacy_state(*legacy, _user_data_dir());
}

}  // namespace stelvane
