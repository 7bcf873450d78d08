#include "shell/relaunch.h"

#include <fcntl.h>
// A restart replaces the process image with execv (POSIX; Linux and macOS).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "shell/process_environment.h"

namespace stelvane {

namespace {

// The program's own sockets are close-on-exec already; the web engine's
// channels to its helper processes are not all, and the new run needs none
// of them. Everything past standard input, output and error closes at the exec.
void close_descriptors_at_exec() {
    std::error_code error;
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) fds.push_back(std::stoi(name));
    }
    for (const int fd : fds) {
        if (fd <= 2) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

std::vector<std::string> relaunch_arguments() {
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::vector<std::string> args = process_arguments();
    if (program.empty() && !args.empty()) program = std::filesystem::absolute(args.front()).string();
    std::vector<std::string> argv{program};
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
    return argv;
}

void _relaunch_process(const ExecFunction& exec) {
    try {
        std::vector<std::string> argv = relaunch_arguments();
        Json listed = Json::array();
        for (const std::string& a : argv) listed.push_back(a);
        log_info("[RESTART] Relanzando: %s", {listed});
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        // Nothing buffered may be lost with the old image.
        logging_flush();
        std::fflush(stdout);
        std::fflush(stderr);
        close_descriptors_at_exec();
        const int rc =
            exec ? exec(argv.front().c_str(), pointers.data()) : ::execv(argv.front().c_str(), pointers.data());
        if (rc != 0 || !exec) throw std::system_error(errno, std::generic_category(), "execv " + argv.front());
    } catch (...) {
        log_exception("[RESTART] Relanzamiento falló: %s", {Json(current_exception_message())});
    }
}

}  // namespace stelvane
