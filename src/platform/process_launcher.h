#pragma once
// Starting a program that lives on by itself: the caller neither waits for it
// nor learns of its end, and the program must not hold anything of ours. It
// runs from an argument list (never through a shell), in a session of its
// own, with our standard streams and no other descriptor of ours, and is
// never left behind as a zombie of this process.
#include <memory>
#include <string>
#include <vector>

namespace stelvane {

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // argv[0] is the program's path (the search path is not consulted). True
    // once the program's image is running; false with the system's error
    // text in *error when it could not be started. Any thread.
    virtual bool start_detached(const std::vector<std::string>& argv, std::string* error) = 0;
};

// The implementation of the platform the program was built for.
std::unique_ptr<ProcessLauncher> make_platform_process_launcher();

// The process-wide instance (the platform's unless a test installed another).
// set_process_launcher(nullptr) restores the platform's.
ProcessLauncher& process_launcher();
void set_process_launcher(std::shared_ptr<ProcessLauncher> instance);

}  // namespace stelvane
