/*
 * Looks for a media tool in a fixed, ordered list of folders around the running program and
 * returns the first file the platform could run. current_media_tools_platform describes the
 * running program, _media_search_dirs turns that description into existing folders, and
 * resolve_media_binary tries the candidate file names in each. Passing the description as a value
 * lets the same search run for another layout or system.
 */
#include "app/modules/media_tools.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "platform/file_access.h"
#include "platform/folders.h"
#include "platform/system_names.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// Works on the text alone, without touching the disk: "/opt/x/app/modules/../bin/" becomes
// "/opt/x/app/bin". Dropping the final slash lets equal folders compare equal as strings; the root
// "/" keeps its own.
std::string normalised(const std::string& path) {
    std::string text = fs::path(path).lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string join(const std::string& a, const std::string& b) {
    return (fs::path(a) / b).generic_string();
}

bool ends_with_exe(const std::string& path) {
    return path.size() >= 4 && ascii_lower(path.substr(path.size() - 4)) == ".exe";
}

}  // namespace

MediaToolsPlatform current_media_tools_platform() {
    MediaToolsPlatform p;
    p.os_name = operating_system_name();
    p.machine = machine_name();
    p.program_dir = normalised(executable_dir());
    p.executable_dir = p.program_dir;
    p.frozen = true;
    p.resource_dir = p.program_dir;
    return p;
}

// Names the same folder that _media_search_dirs tries first, so a tool placed here is found before
// the others.
std::string media_tool_folder(const MediaToolsPlatform& platform) {
    return normalised(join(join(join(platform.program_dir, "app/modules"), ".."), "bin"));
}

// The order of the candidates is their priority.
std::vector<std::string> _media_search_dirs(const MediaToolsPlatform& platform) {
    const std::string code_dir = join(platform.program_dir, "app/modules");
    std::vector<std::optional<std::string>> candidates;
    candidates.push_back(join(join(code_dir, ".."), "bin"));
    candidates.push_back(platform.resource_dir);
    if (platform.frozen) {
        candidates.push_back(platform.executable_dir);
        candidates.push_back(join(platform.executable_dir, "bin"));
        candidates.push_back(join(platform.executable_dir, "_internal"));
        candidates.push_back(join(join(platform.executable_dir, "_internal"), "bin"));
    }
    candidates.push_back(code_dir);

    std::vector<std::string> dirs;
    for (const auto& c : candidates) {
        if (!c || c->empty()) continue;
        const std::string text = normalised(*c);
        bool seen = false;
        for (const auto& d : dirs) seen = seen || d == text;
        std::error_code ec;
        // Keeps the first of several equal folders. For the running program the resource folder
        // and the executable's folder are the same, so it is listed once. A folder that cannot be
        // examined is skipped, not thrown.
        if (seen || !fs::is_directory(text, ec)) continue;
        dirs.push_back(text);
    }
    return dirs;
}

// Looks only at the two-byte "MZ" signature; a file shorter than two bytes fails the count.
bool _is_windows_pe_executable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char head[2] = {0, 0};
    in.read(head, 2);
    return in.gcount() == 2 && head[0] == 'M' && head[1] == 'Z';
}

// Folders take precedence over names: on Linux an executable "ffmpeg.exe" in an earlier folder
// wins over "ffmpeg" in a later one.
std::optional<std::string> resolve_media_binary(const std::string& name, const MediaToolsPlatform& platform) {
    const std::string base = py_strip(name);
    if (base.empty()) return std::nullopt;
    const bool windows = platform.os_name == "Windows";
    const std::vector<std::string> names =
        windows ? std::vector<std::string>{base + ".exe", base} : std::vector<std::string>{base, base + ".exe"};
    for (const auto& dir : _media_search_dirs(platform)) {
        for (const auto& n : names) {
            const std::string path = join(dir, n);
            std::error_code ec;
            if (!fs::is_regular_file(path, ec)) continue;
            if (windows) {
                // The bare name passes here only if the caller already gave the extension: for
                // "ffmpeg.exe" the names tried are "ffmpeg.exe.exe" and then "ffmpeg.exe".
                if (!ends_with_exe(path)) continue;
                if (!_is_windows_pe_executable(path)) {
                    log_warning("[media_tools] ignorando (no es PE válido): %s", {path});
                    continue;
                }
            } else if (!current_user_may_execute(path)) {
                // A file the user may not execute does not end the search; a later name or folder
                // can still supply the tool.
                continue;
            }
            log_info("[media_tools] binario %s -> %s", {base, path});
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolve_media_binary(const std::string& name) {
    return resolve_media_binary(name, current_media_tools_platform());
}

}  // namespace stelvane
