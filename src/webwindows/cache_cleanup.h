#pragma once
// Clearing the program's caches: its entries in the system's temporary folder
// (names beginning with "stelvane") and ~/.cache/Stelvane. Nothing is shown
// to the user; each step writes a console line.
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

// True when everything taken was removed.
bool clear_cache_global(const CacheFolders& folders);
void clear_cache_global();

}  // namespace stelvane
