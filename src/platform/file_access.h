#pragma once
// The operating system's own access test for a file, as the current user.
#include <string>

namespace stelvane {

// True when the current user may run the file (execute permission).
bool current_user_may_execute(const std::string& path);

}  // namespace stelvane
