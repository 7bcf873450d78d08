#pragma once
// The developer console: a line-oriented command interpreter on a pair of
// file descriptors (standard input and output in the program) that shows the
// backend connection's state and starts, stops or restarts it. It reads on a
// detached thread of its own, which never keeps the process alive; every
// command runs on the UI thread through a relay object of the overlay, and the
// console thread waits for it (the UI thread never waits for the console).
#include <functional>
#include <memory>
#include <string>

#include "base/json_fwd.h"

namespace stelvane {

class TransparentOverlay;

// The status block for a status object (defaults for missing keys).
std::string websocket_status_block(const Json& status);

class WebSocketConsole final {
public:
    struct Link;  // the overlay's relay, shared with the console thread

    // UI thread. The console ends at "quit", "exit", end of input or a read error.
    WebSocketConsole(TransparentOverlay& overlay, int in_fd, int out_fd);
    // The command loop, on the console's own thread.
    void run_console();

private:
    void write_out(const std::string& text);
    bool read_line(std::string& line);
    // Runs fn on the UI thread and waits for it; false when the overlay is gone.
    bool on_ui_thread(const std::function<void(TransparentOverlay&)>& fn);
    bool onecmd(const std::string& line);

    std::shared_ptr<Link> link_;
    int in_fd_;
    int out_fd_;
    std::string pending_;
};

// The overlay's setup_console_commands: a console on the given descriptors
// (standard input and output by default), its loop on a new detached thread.
void setup_console_commands(TransparentOverlay& overlay, int in_fd = 0, int out_fd = 1);

}  // namespace stelvane
