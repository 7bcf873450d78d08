#pragma once
// Clearing the program's caches: its entries in the system's temporary folder
// (names beginning with "stelvane") and a cache folder of its own in the home
// folder. Nothing is shown to the user here; each step writes a console line
// under the caller's tag.
//
// Only what is the program's own goes: entries of this user, never the
// single-instance folder of a running program, and a symbolic link is
// removed as a link, never followed, so nothing outside those entries can be
// reached. A run in which something could not be removed ends by saying so.
#include <string>

namespace stelvane {

struct CacheFolders {
    std::string temp_dir;  // the system's temporary folder
    std::string home_dir;  // the user's home folder
};
// TMPDIR (else /tmp) and HOME.
CacheFolders system_cache_folders();

// The temporary entries, then home_dir/home_cache (a relative path). Lines
// begin with tag ("[CACHE]", "[CACHE_GLOBAL]"). True when everything taken was
// removed; a failure of the sweep itself (an unreadable temporary folder)
// reaches the caller as an exception.
bool sweep_program_caches(const CacheFolders& folders, const std::string& tag, const std::string& home_cache);

// The module-level command: "[CACHE_GLOBAL]" lines and ~/.cache/Stelvane.
bool clear_cache_global(const CacheFolders& folders);
void clear_cache_global();

}  // namespace stelvane
