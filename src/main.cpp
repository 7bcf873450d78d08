// StelvaneDesktop entry point: the start-up lives in src/shell.
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    using namespace stelvane;
    // A browser closing a connection mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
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
