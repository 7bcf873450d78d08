#pragma once
// The names of this machine and of the account running the program, as the
// operating system knows them (Windows passes them in COMPUTERNAME and
// USERNAME; on Linux they come from the host name and the password database).
#include <string>

namespace stelvane {

std::string machine_host_name();   // "" when unknown
std::string account_login_name();  // "" when unknown

}  // namespace stelvane
