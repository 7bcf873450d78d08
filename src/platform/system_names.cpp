/*
 * Names the system and machine from uname or, where the platform is known at build time, from
 * fixed text.
 */
#include "platform/system_names.h"

#if !defined(_WIN32)
#include <sys/utsname.h>
#endif

namespace stelvane {

std::string operating_system_name() {
#if defined(_WIN32)
    return "Windows";
#elif defined(__APPLE__)
    return "Darwin";
#else
    utsname u{};
    // If uname fails, the name falls back to "Linux".
    return ::uname(&u) == 0 ? std::string(u.sysname) : std::string("Linux");
#endif
}

std::string machine_name() {
#if defined(_WIN32)
    return std::string();
#else
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
#endif
}

}  // namespace stelvane
