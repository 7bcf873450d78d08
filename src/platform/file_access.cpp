#include "platform/file_access.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace stelvane {

bool current_user_may_execute(const std::string& path) {
#if defined(_WIN32)
    // Windows has no execute bit: a file that exists can be started.
    return ::_access(path.c_str(), 0) == 0;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

}  // namespace stelvane
