/*
 * Kills through TerminateProcess or SIGKILL, neither of which lets the target clean up.
 */
#include "platform/process_end.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif

namespace stelvane {

bool end_process_now(std::int64_t pid) {
    // kill() takes 0 as our own process group and -1 as every process it may signal.
    if (pid <= 0) return false;
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool ended = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

}  // namespace stelvane
