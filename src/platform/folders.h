#pragma once
// Per-user folders. APPDATA / LOCALAPPDATA are honoured when set and non-empty
// (Windows, and tests); otherwise the XDG folders, never a path relative to the
// working folder.
#include <string>

namespace stelvane {

std::string roaming_app_data_dir();  // APPDATA, else $XDG_CONFIG_HOME, else ~/.config
std::string local_app_data_dir();    // LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share
std::string home_dir();
std::string executable_path();  // works before the application object exists
std::string executable_dir();
// From here on every file and folder this process (and what it starts: the
// web engine, the graphics driver's caches, the agent's browser) creates is
// closed to other accounts, whatever mode its creator asks for.
void keep_new_files_private();

}  // namespace stelvane
