#pragma once
// The island preferences on disk: the "widget" section of widget_config.json
// in the config folder. The same file carries the interface language
// ("language") written by the localisation code, so every save rewrites the
// file read-modify-write and keeps every key it does not own.
#include <mutex>
#include <string>

#include "app/helpers/config_dir_provider.h"
#include "base/json_fwd.h"

namespace stelvane {

inline constexpr const char* WIDGET_CONFIG_FILENAME = "widget_config.json";
// The file's two top-level members: the island's section and the language.
inline constexpr const char* WIDGET_CONFIG_SECTION = "widget";
inline constexpr const char* WIDGET_CONFIG_LANGUAGE = "language";

// The config folder (asked for now, so it may be created or fail) joined with the file name.
std::string _widget_config_path(const ConfigDirProvider& config_dir);

// The section completed and normalised: all seven keys, always a new object.
// A missing file gives the defaults silently; an unreadable or malformed one
// gives the defaults and an error line.
Json load_widget_config(const ConfigDirProvider& config_dir);

// Writes `widget_settings` (as given) as the "widget" section. True when written.
bool save_widget_config(const ConfigDirProvider& config_dir, const Json& widget_settings);

// Held across every read-modify-write of widget_config.json in this process:
// the language and the island preferences are saved from different threads
// into the one file, and neither may write back a stale copy of the other's key.
std::mutex& widget_config_file_mutex();

}  // namespace stelvane
