#pragma once
// The process's own set-up before the application object exists: the
// command-line target switch, the delivered-build markers, the default runtime
// environment, and the folders every other part of the program asks for.
//
// Folder operations compute their answer afresh on every call (a folder
// deleted while the program runs is created again) and may be called from any
// thread after start-up.
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

// Process markers, set once during start-up. The built program is the
// delivered build: `frozen` true and `_MEIPASS` the executable's folder.
struct ProcessMarkers {
    bool frozen = false;
    std::optional<std::string> meipass;  // root of the read-only resources
};
ProcessMarkers process_markers();
void set_process_markers(const ProcessMarkers& markers);  // start-up, and tests
// Start-up step: marks the delivered build when nothing is marked yet.
void _apply_packaged_markers();

// The read-only resource folder of a program whose executable lies in
// `executable_folder`: that folder itself when it holds the island page (a
// build tree), else the installed share folder beside it
// (`<prefix>/bin` -> `<prefix>/share/stelvane-desktop`) when that holds it,
// else the executable's folder all the same.
std::string resource_folder_for(const std::string& executable_folder);

// Applies "--target <v>" / "--target=<v>" and returns the argument list with
// every switch removed (the first entry, the program path, always stays).
// Sets STELVANE_ENV (and both host variables for production); reports on
// standard error.
std::vector<std::string> _apply_target_flag(const std::vector<std::string>& argv);

// In the delivered build, STELVANE_ENV defaults to "production" when absent
// (a present value, even empty, stays).
void _apply_default_environment();

// The argument list as the start-up left it (target switch removed); the
// restart runs the program again with it.
std::vector<std::string> process_arguments();
void set_process_arguments(std::vector<std::string> args);

std::optional<std::string> _legacy_frozen_dir();  // the executable's folder in the delivered build
std::string _user_data_dir();  // <local app data>/Stelvane, created; throws std::runtime_error when it cannot be
std::string _base_path();      // read-only resources
std::string _config_dir();     // <user data>/app/storage, created in the delivered build

}  // namespace stelvane
