#pragma once
// Finds ffmpeg and yt-dlp among the installed program's own folders, never on
// the system search path, so the tools the program runs are the ones it ships.
#include <optional>
#include <string>
#include <vector>

#include "app/modules/media_tools_error.h"

namespace stelvane {

// What the search depends on; tests give their own.
struct MediaToolsPlatform {
    std::string os_name;                      // "Linux", "Windows", "Darwin"
    std::string program_dir;                  // holds the running executable
    std::optional<std::string> resource_dir;  // the read-only resource folder, when recorded
    bool frozen = false;                      // the delivered (packaged) build
    std::string executable_dir;               // folder of the executable, absolute
};

// The running program: the delivered build, its folder as resource folder.
MediaToolsPlatform current_media_tools_platform();
// The capture's tool folder: <program>/app/bin.
std::string media_tool_folder(const MediaToolsPlatform& platform);

std::vector<std::string> _media_search_dirs(const MediaToolsPlatform& platform);
bool _is_windows_pe_executable(const std::string& path);
// The full path of the first accepted file, or none.
std::optional<std::string> resolve_media_binary(const std::string& name, const MediaToolsPlatform& platform);
std::optional<std::string> resolve_media_binary(const std::string& name);
// Fetching the tools is a macOS facility: anywhere else it raises
// MediaToolsError. This build has no macOS download path; there it raises a
// plain error that the capture reports as a failed preparation.
void ensure_macos_tools(const std::string& bin_dir, const MediaToolsPlatform& platform);

}  // namespace stelvane
