// StelvaneDesktop entry point: the start-up lives in src/shell.
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/command_line_info.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    using namespace stelvane;
    // A browser closing a connection mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Answered before the start-up touches anything: no folder, log, port or display.
    if (const std::optional<std::string> info = command_line_info(std::vector<std::string>(argv, argv + argc))) {
        std::fputs(info->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::vector<std::string> args;
    try {
        args = prepare_process(argc, argv);
    } catch (...) {
        // Before the log exists only standard error can tell; after, both do.
        const std::string text = current_exception_text();
        log_exception("Fatal error: %s", {Json(text)});
        logging_flush();
        print_err_line("Fatal error: " + text);
        return 1;
    }
    return run_application(args);
}
