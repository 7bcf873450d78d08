/*
 * Walks the arguments from left to right and returns the text for the first help or version
 * request it meets. Unknown arguments are passed over without an error, and printing is left to
 * the caller.
 */
#include "shell/command_line_info.h"

#include "build_defaults.h"

namespace stelvane {

namespace {

// Takes what follows the last '/', so "/usr/bin/stelvane" gives "stelvane" and a bare name stays
// whole. An empty argument list or empty first entry gives the fixed name.
std::string program_name(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return "StelvaneDesktop";
    const std::string& path = argv.front();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string help_text(const std::string& name) {
    return "Usage: " + name +
           " [--target <service>]\n"
           "\n"
           "Stelvane Desktop, the desktop companion of Stelvane for live streamers on\n"
           "Twitch: the island and the chat panel over the game, the tray menu, and the\n"
           "sign-in in the system browser. A second launch brings the running one to\n"
           "the front.\n"
           "\n"
           "Options:\n"
           "  --target <service>  prod or production: the Stelvane service (the default\n"
           "                      of the built program); local, dev or testing: the\n"
           "                      testing hosts (STELVANE_API_HOST and the others)\n"
           "  -h, --help          show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Environment: STELVANE_DEBUG=1 writes the log to standard error as well;\n"
           "the README lists the hosts and folders that can be set.\n";
}

}  // namespace

std::optional<std::string> command_line_info(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& entry = argv[i];
        if (entry == "--target") {
            // Steps over the value, so "--target --help" starts the program instead of showing
            // help. As the last argument it just ends the loop.
            ++i;
        } else if (entry == "--help" || entry == "-h") {
            return help_text(program_name(argv));
        } else if (entry == "--version") {
            return std::string("StelvaneDesktop ") + STELVANE_VERSION + "\n";
        }
    }
    return std::nullopt;
}

}  // namespace stelvane
