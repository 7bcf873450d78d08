#include "platform/account_names.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace stelvane {

std::string machine_host_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

std::string account_login_name() {
    // The password database names the account that owns the process even
    // without a terminal, where getlogin() fails.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    if (const char* user = std::getenv("USER")) return user;
    return {};
}

}  // namespace stelvane
