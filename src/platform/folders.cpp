/*
 * Derives per-user folders from environment variables, falling back to the home folder, and finds
 * the running binary through /proc. The paths are only computed, not created or checked for
 * existence.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace stelvane {

namespace {
std::string env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}
}  // namespace

std::string home_dir() {
    std::string home = env_nonempty("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid())) {
        if (pw->pw_dir) return pw->pw_dir;
    }
    return "/tmp";
}

std::string roaming_app_data_dir() {
    std::string v = env_nonempty("APPDATA");
    if (!v.empty()) return v;
    v = env_nonempty("XDG_CONFIG_HOME");
    // A relative value is ignored: XDG_CONFIG_HOME=conf yields ~/.config.
    if (!v.empty() && std::filesystem::path(v).is_absolute()) return v;
    return (std::filesystem::path(home_dir()) / ".config").string();
}

std::string local_app_data_dir() {
    std::string v = env_nonempty("LOCALAPPDATA");
    if (!v.empty()) return v;
    v = env_nonempty("XDG_DATA_HOME");
    if (!v.empty() && std::filesystem::path(v).is_absolute()) return v;
    return (std::filesystem::path(home_dir()) / ".local" / "share").string();
}

std::string executable_path() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

// The mask strips group and other bits from requested modes: 0666 becomes 0600, 0777 becomes 0700.
// Files that already exist keep their mode, so call it before creating any.
void keep_new_files_private() {
    ::umask(077);
}

std::string executable_dir() {
    const std::string exe = executable_path();
    if (exe.empty()) return std::filesystem::current_path().string();
    return std::filesystem::path(exe).parent_path().string();
}

}  // namespace stelvane
