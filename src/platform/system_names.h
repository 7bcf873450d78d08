#pragma once
// What the operating system calls itself and the machine it runs on, in the
// forms uname gives on POSIX systems: "Linux", "Darwin" or "Windows"; "x86_64",
// "arm64", "aarch64"… Asked anew on every call.
#include <string>

namespace stelvane {

std::string operating_system_name();
// Empty when the system does not say.
std::string machine_name();

}  // namespace stelvane
