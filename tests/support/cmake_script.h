#pragma once
// Runs a CMake script (cmake -D... -P script) the way the configure runs the
// test rig's own scripts, for the tests of that rig.
#include <string>
#include <vector>

namespace stelvane {

struct CMakeScriptRun {
    int exit_code = -1;  // -1: did not finish in time or crashed
    std::string output;  // stdout and stderr merged
};

// `definitions` are NAME=value pairs passed as -D before -P.
CMakeScriptRun run_cmake_script(const std::string& script, const std::vector<std::string>& definitions);

}  // namespace stelvane
