#pragma once
// Finds ffmpeg and yt-dlp among the installed program's own folders, never on
// the system search path, so the tools the program runs are the ones it ships.
#include <optional>
#include <string>
#include <vector>

#include "app/modules/media_tool_downloads.h"
#include "app/modules/media_tools_error.h"

namespace stelvane {

// What the search depends on; tests give their own.
struct MediaToolsPlatform {
    std::string os_name;                      // "Linux", "Windows", "Darwin"
    std::string program_dir;                  // holds the running executable
    std::optional<std::string> resource_dir;  // the read-only resource folder, when recorded
    bool frozen = false;                      // the delivered (packaged) build
    std::string executable_dir;               // folder of the executable, absolute
    std::string machine;                      // the machine name the system reports ("arm64", "x86_64")
    MacToolDownloads downloads;               // where the macOS build fetches missing tools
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
// Fetches into bin_dir whichever of yt-dlp and ffmpeg is not there as an
// executable file, each from its pinned address and checked against its
// pinned SHA-256 digest before it gets its name and its execute bits. A
// digest that differs (or none pinned) is a MediaToolsError; network, disk
// and archive failures pass on as they are. Anywhere but macOS it raises
// MediaToolsError and does nothing else.
void ensure_macos_tools(const std::string& bin_dir, const MediaToolsPlatform& platform);
// The ffmpeg archive's address for this machine ("arm64" only for a machine
// named exactly so, "amd64" for every other).
std::string _ffmpeg_url_macos(const MediaToolsPlatform& platform);
// GET with the program's User-Agent, a 60-s time-out and redirects followed;
// the whole body, or a runtime error naming the failure.
std::string _download(const std::string& url);
// Adds the execute bits for owner, group and others, keeping the rest.
void _make_executable(const std::string& path);

}  // namespace stelvane
