#pragma once
// Runs a tool to its end: the macOS helpers start "codesign" and "/bin/bash",
// and tests put stand-ins in their place.
#include <memory>
#include <string>
#include <vector>

namespace stelvane {

struct ProcessOutput {
    std::string standard_output;
    std::string standard_error;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Waits for the program to end and ignores its exit status. With capture
    // false the outputs go to the program's own. Throws std::runtime_error
    // when the program cannot be started. An empty working_dir keeps ours.
    virtual ProcessOutput run(const std::string& program, const std::vector<std::string>& args,
                              const std::string& working_dir, bool capture) = 0;
};

// QProcess: the program is looked up on PATH like a shell would.
std::shared_ptr<ProcessRunner> make_qprocess_runner();

}  // namespace stelvane
