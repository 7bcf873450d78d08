#pragma once
// The steps a freshly forked child takes before it execs a program. They run
// between fork and exec of a multi-threaded process: system calls only, no
// allocation, no locks.
namespace stelvane {

// The limit to close up to when close_range is missing; read before the fork.
long child_exec_fd_limit();
// Default dispositions for every signal and an empty mask: the program
// ignores SIGPIPE and blocks signals around the fork, and neither may leak
// into the child.
void child_exec_reset_signals();
// Closes every descriptor above the standard streams but `keep` (the one that
// reports a failed exec, itself close-on-exec).
void child_exec_close_inherited(int keep, long fallback_limit);
// Writes errno to fd (the parent reads it as the start failure).
void child_exec_report_errno(int fd);

}  // namespace stelvane
