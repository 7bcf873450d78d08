#pragma once
// The developer console: a line-oriented command interpreter on a pair of
// file descriptors (standard input and output in the program) that shows the
// backend connection's state and starts, stops or restarts it. It reads on a
// detached thread of its own, which never keeps the process alive; every
// command runs on the UI thread through a relay object of the overlay, and the
// console thread waits for it (the UI thread never waits for the console).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json_fwd.h"

class QObject;

namespace stelvane {

class TransparentOverlay;

// The status block for a status object (defaults for missing keys).
std::string websocket_status_block(const Json& status);

// What the console's commands do; called on the UI thread only.
class ConsoleCommandTarget {
public:
    virtual ~ConsoleCommandTarget() = default;
    virtual Json websocket_status() = 0;
    virtual void start_monitor() = 0;
    virtual void stop_monitor() = 0;
    virtual void reconnect() = 0;
};

class WebSocketConsole final {
public:
    struct Link;  // the UI thread's relay, shared with the console thread

    // How long a command may wait for the UI thread before the console gives up.
    static constexpr std::chrono::milliseconds DEFAULT_COMMAND_WAIT{30000};

    // UI thread. The console ends at "quit", "exit", end of input or a read error.
    WebSocketConsole(TransparentOverlay& overlay, int in_fd, int out_fd);
    // UI thread. The commands run on `target`, kept by a relay that is a child
    // of `host` and goes with it.
    WebSocketConsole(QObject& host, std::unique_ptr<ConsoleCommandTarget> target, int in_fd, int out_fd,
                     std::chrono::milliseconds command_wait = DEFAULT_COMMAND_WAIT);
    // The command loop, on the console's own thread.
    void run_console();

private:
    void write_out(const std::string& text);
    bool read_line(std::string& line);
    // Runs fn on the UI thread and waits for it at most the command wait; its
    // value, or nullopt when the target is gone or the UI thread did not come
    // to it in time. The call that may still run later owns all it writes to.
    std::optional<Json> on_ui_thread(std::function<Json(ConsoleCommandTarget&)> fn);
    bool onecmd(const std::string& line);

    std::shared_ptr<Link> link_;
    int in_fd_;
    int out_fd_;
    std::chrono::milliseconds command_wait_;
    std::string pending_;
};

// The overlay's setup_console_commands: a console on the given descriptors
// (standard input and output by default), its loop on a new detached thread.
void setup_console_commands(TransparentOverlay& overlay, int in_fd = 0, int out_fd = 1);

}  // namespace stelvane
