#pragma once
// The program's entry in two phases. Phase 1 puts the process in order before
// any application object exists (target switch, markers, launch hook, default
// environment, migration, error log, web-engine flags, interface language).
// Phase 2 creates the application, takes the single-instance guard, serves the
// overlay pages and runs the event loop.
#include <string>
#include <vector>

namespace stelvane {

// Returns the argument list for the application object (target switch removed).
// Throws on a start-up failure (already reported on standard error).
std::vector<std::string> prepare_process(int argc, char** argv);

// Returns the process's exit code.
int run_application(const std::vector<std::string>& args);

}  // namespace stelvane
