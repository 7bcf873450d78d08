#include "app/helpers/program_cache.h"

#include <sys/stat.h>
// Cache folders are told apart by owner id (getuid, lstat): POSIX, as this port.
#include <unistd.h>

#include <QDir>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/log.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// The folder where a running program's single-instance socket lives.
std::string single_instance_folder_name() {
    return "stelvane-" + std::to_string(::getuid());
}

bool owned_by_this_user(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// One entry, by what it is itself (a link is not followed). False when it could not go.
bool remove_entry(const fs::path& path, const std::string& name, const std::string& tag) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        print_line(tag + " ⚠️ No se pudo eliminar " + name + ": " + error.message());
        return false;
    }
    if (fs::is_symlink(status) || fs::is_regular_file(status)) {
        fs::remove(path, error);
        if (!error) {
            print_line(tag +
                       (fs::is_symlink(status) ? " ✓ Enlace temporal eliminado: " : " ✓ Archivo temporal eliminado: ") +
                       name);
            return true;
        }
    } else if (fs::is_directory(status)) {
        // remove_all does not follow the links it meets inside the folder.
        fs::remove_all(path, error);
        if (!error) {
            print_line(tag + " ✓ Directorio temporal eliminado: " + name);
            return true;
        }
    } else {
        return true;  // neither a file nor a folder: left alone
    }
    print_line(tag + " ⚠️ No se pudo eliminar " + name + ": " + error.message());
    return false;
}

}  // namespace

CacheFolders system_cache_folders() {
    const QByteArray home = qgetenv("HOME");
    return {QDir::tempPath().toStdString(), home.isEmpty() ? QDir::homePath().toStdString() : home.toStdString()};
}

bool sweep_program_caches(const CacheFolders& folders, const std::string& tag, const std::string& home_cache) {
    bool complete = true;
    print_line(tag + " Limpiando cache de la aplicación...");
    std::vector<fs::path> taken;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.temp_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("stelvane", 0) != 0) continue;
        if (name == single_instance_folder_name() || !owned_by_this_user(entry.path())) continue;
        taken.push_back(entry.path());
    }
    for (const fs::path& path : taken) complete = remove_entry(path, path.filename().string(), tag) && complete;

    if (!folders.home_dir.empty()) {
        const fs::path own_cache = fs::path(folders.home_dir) / home_cache;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(own_cache, error);
        if (fs::is_symlink(status) || fs::is_directory(status)) {
            // A link named like the folder is removed as a link.
            if (fs::is_symlink(status))
                fs::remove(own_cache, error);
            else
                fs::remove_all(own_cache, error);
            if (error) {
                complete = false;
                print_line(tag + " ⚠️ No se pudo eliminar " + own_cache.string() + ": " + error.message());
            } else {
                print_line(tag + " ✓ Cache de usuario eliminado: " + own_cache.string());
            }
        }
    }
    print_line(tag + (complete ? " ✅ Cache limpiado exitosamente"
                               : " ⚠️ Cache limpiado en parte: algunas entradas no se pudieron eliminar"));
    return complete;
}

bool clear_cache_global(const CacheFolders& folders) {
    try {
        return sweep_program_caches(folders, "[CACHE_GLOBAL]", ".cache/Stelvane");
    } catch (...) {
        print_line("[CACHE_GLOBAL] ❌ Error limpiando cache: " + current_exception_message());
        return false;
    }
}

void clear_cache_global() {
    clear_cache_global(system_cache_folders());
}

}  // namespace stelvane
