#pragma once
// The command-line requests a Linux program answers without starting:
// "--help" (or "-h") and "--version" print their text and the process ends
// with 0, before anything opens a port, writes a folder or needs a display.
#include <optional>
#include <string>
#include <vector>

namespace stelvane {

// The text to print for `argv` (the program path first), or none when the
// program should start. The value after "--target" is the target's, not a
// request of its own.
std::optional<std::string> command_line_info(const std::vector<std::string>& argv);

}  // namespace stelvane
