#pragma once
// The restart's last step: the running process replaced by a new run of the
// program, with the same arguments (the target switch already removed at the
// first start) and the same environment. The restart stops the program's
// servers before this, their sockets are close-on-exec, and every other
// descriptor past standard error is marked so too: the new run inherits no
// socket. UI thread.
#include <functional>
#include <string>
#include <vector>

namespace stelvane {

// The program's absolute path, then the process's arguments from the second on.
std::vector<std::string> relaunch_arguments();

// How the process image is replaced (tests record instead); returns only on failure, with errno set.
using ExecFunction = std::function<int(const char* path, char* const argv[])>;

// Does not return when it succeeds. A failure is logged and the call returns.
void _relaunch_process(const ExecFunction& exec = {});

}  // namespace stelvane
