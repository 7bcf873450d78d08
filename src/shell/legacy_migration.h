#pragma once
// One-time move of the files that older versions kept beside the executable
// (error.log and the app/storage settings folder) into the user-data folder.
// Evaluated on every start; an existing destination is never overwritten.
#include <string>

namespace stelvane {

void _migrate_legacy_windows_state();

// The moves themselves, between two given folders (the start-up passes the
// executable's folder and the user-data folder).
void migrate_legacy_state(const std::string& legacy_dir, const std::string& user_dir);

}  // namespace stelvane
