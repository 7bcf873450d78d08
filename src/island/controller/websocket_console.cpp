/*
 * Reads command lines from a descriptor on one thread, has those that concern the connection run
 * on the UI thread, and writes the answers back. run_console loops over read_line and onecmd;
 * onecmd wraps a command in a small function, which on_ui_thread posts to the ConsoleRelay and
 * waits for through a future. The threads meet in a Link, whose mutex guards the pointers the
 * relay sets when built and clears when destroyed. A command that gets no answer ends the console
 * with an error line.
 */
#include "island/controller/websocket_console.h"

// read() of standard input as a POSIX descriptor (Linux and macOS).
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/guard.h"
#include "base/json.h"
#include "base/log.h"
#include "base/py_values.h"
#include "island/connection/overlay_backend_client.h"
#include "island/connection/overlay_backend_commands.h"
#include "island/transparent_overlay.h"

namespace stelvane {

// Held through shared pointers by the console, the relay and each queued command, so the mutex
// stays valid whichever of them goes first.
struct WebSocketConsole::Link {
    std::mutex m;
    QObject* relay = nullptr;                // UI thread; cleared when it is destroyed
    ConsoleCommandTarget* target = nullptr;  // owned by the relay
};

namespace {

// The overlay's own operations behind the console's commands.
class OverlayConsoleTarget final : public ConsoleCommandTarget {
public:
    explicit OverlayConsoleTarget(TransparentOverlay& overlay) : overlay_(overlay) {}
    Json websocket_status() override { return OverlayBackendCommands(overlay_).get_websocket_status(); }
    void start_monitor() override { OverlayBackendClient::of(overlay_).start_websocket_monitor(); }
    void stop_monitor() override { OverlayBackendClient::of(overlay_).stop_websocket_monitor(); }
    void reconnect() override { OverlayBackendCommands(overlay_).reconnect_websocket(); }

private:
    // A plain reference is enough: the relay that owns this target is a child of the overlay, and
    // the console's commands reach it on the UI thread.
    TransparentOverlay& overlay_;
};

// Lives on the UI thread as a child of its host (the overlay): posted
// commands run on it, and once it is gone (the host with it) nothing more is
// posted.
class ConsoleRelay final : public QObject {
public:
    // Must run on the host's thread, as Qt requires of a child and its parent. The link is filled
    // last, once the target has moved into this object.
    ConsoleRelay(QObject& host, std::unique_ptr<ConsoleCommandTarget> target,
                 std::shared_ptr<WebSocketConsole::Link> link)
        : QObject(&host), target_(std::move(target)), link_(std::move(link)) {
        std::lock_guard<std::mutex> lock(link_->m);
        link_->relay = this;
        link_->target = target_.get();
    }
    // The body runs before the members are destroyed, so the link is cleared while the target
    // still exists. Taking the mutex also makes destruction wait for a console thread that is just
    // posting to this relay.
    ~ConsoleRelay() override {
        std::lock_guard<std::mutex> lock(link_->m);
        link_->relay = nullptr;
        link_->target = nullptr;
    }

private:
    std::unique_ptr<ConsoleCommandTarget> target_;
    std::shared_ptr<WebSocketConsole::Link> link_;
};

// Used only by help, which looks words up exactly. "help" has no entry itself, so "help help"
// answers that there is no help for it.
const std::map<std::string, std::string>& descriptions() {
    static const std::map<std::string, std::string> d = {
        {"status", "Mostrar estado actual del WebSocket"},
        {"start", "Iniciar monitoreo WebSocket"},
        {"stop", "Detener monitoreo WebSocket"},
        {"reconnect", "Reconectar WebSocket"},
        {"quit", "Salir de la consola"},
        {"exit", "Salir de la consola"},
    };
    return d;
}

// The fallback covers only a missing key; a null is a value that is present and goes through
// py_str. Strings are taken directly, so they print without quotes.
std::string value_text(const Json& status, const char* key, const std::string& fallback) {
    const auto found = status.find(key);
    if (found == status.end()) return fallback;
    if (found->is_string()) return found->get<std::string>();
    return py_str(*found);  // null prints as None, numbers as Python does
}

// "  help  stop now" gives "help" and "stop now"; a blank line gives two empty strings. Carriage
// returns count as separators, so "stop\r" from input with CRLF endings still yields "stop". The
// rest keeps its trailing blanks, so callers that want one word split it again.
std::pair<std::string, std::string> split_command(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const std::size_t end = line.find_first_of(" \t\r", start);
    const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string rest;
    if (end != std::string::npos) {
        const std::size_t r = line.find_first_not_of(" \t\r", end);
        if (r != std::string::npos) rest = line.substr(r);
    }
    return {word, rest};
}

}  // namespace

std::string websocket_status_block(const Json& status) {
    // The conditional yields a temporary, which the reference keeps alive until the function ends.
    // Anything but an object is treated as an empty one, so every row shows its default.
    const Json& s = status.is_object() ? status : Json::object();
    const auto connected = s.find("connected");
    // Only a real boolean true counts as connected; the number 1 or the string "true" shows as not
    // connected.
    const bool up = connected != s.end() && connected->is_boolean() && connected->get<bool>();
    std::string out = "\n📊 Estado del WebSocket:\n";
    out += std::string("   📡 Conectado: ") + (up ? "🟢 Sí" : "🔴 No") + "\n";
    out += "   🆔 Socket ID: " + value_text(s, "socket_id", "N/A") + "\n";
    out += "   ⏱️  Uptime: " + value_text(s, "uptime", "0") + "s\n";
    out += "   🔄 Reconexiones: " + value_text(s, "reconnect_attempts", "0") + "\n";
    out += "   🎯 NBA Recibidos: " + value_text(s, "nba_count", "0") + "\n";
    out += "   💓 Último Heartbeat: " + value_text(s, "last_heartbeat", "N/A") + "\n";
    out += "   🌐 Servidor: " + value_text(s, "host", "N/A") + "\n";
    return out;
}

WebSocketConsole::WebSocketConsole(TransparentOverlay& overlay, int in_fd, int out_fd)
    : WebSocketConsole(overlay, std::make_unique<OverlayConsoleTarget>(overlay), in_fd, out_fd) {}

WebSocketConsole::WebSocketConsole(QObject& host, std::unique_ptr<ConsoleCommandTarget> target, int in_fd, int out_fd,
                                   std::chrono::milliseconds command_wait)
    : link_(std::make_shared<Link>()), in_fd_(in_fd), out_fd_(out_fd), command_wait_(command_wait) {
    // The host owns the relay as its Qt child, so nothing here deletes it. The console keeps only
    // the link and may outlive the host.
    new ConsoleRelay(host, std::move(target), link_);
}

// A write may take only part of the text: if 4 of 10 bytes go out, the next call starts at byte 4
// and asks for 6. An interrupted call is repeated; any other failure drops the rest without
// telling the caller.
void WebSocketConsole::write_out(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One read can bring several lines or part of one. After "status\nsto" arrives, this returns
// "status" and leaves "sto" in pending_ for the next call, which is why the buffer is searched
// before reading again.
bool WebSocketConsole::read_line(std::string& line) {
    for (;;) {
        const std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        char chunk[1024];
        const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("lectura fallida: ") + std::strerror(errno));
        if (n == 0) {
            // A last line without a newline is still delivered once. The following call finds the
            // buffer empty and reports the end with false.
            if (pending_.empty()) return false;
            line = std::exchange(pending_, {});
            return true;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Call it from the console thread only: on the UI thread the wait would block the very thread that
// has to run the command, until the time ran out.
std::optional<Json> WebSocketConsole::on_ui_thread(std::function<Json(ConsoleCommandTarget&)> fn) {
    // The promise and its value live in a state the posted call shares with
    // this wait: when the wait gives up first, the call still writes into
    // that state, never into this frame.
    auto done = std::make_shared<std::promise<std::optional<Json>>>();
    std::future<std::optional<Json>> result = done->get_future();
    {
        // The mutex is held across both the null check and the posting, so the relay cannot be
        // destroyed in between. A queued call only enters the event queue here, so fn does not run
        // under this lock.
        std::lock_guard<std::mutex> lock(link_->m);
        if (!link_->relay) return std::nullopt;
        std::shared_ptr<Link> link = link_;
        QMetaObject::invokeMethod(
            link_->relay,
            [link, fn = std::move(fn), done] {
                ConsoleCommandTarget* target = nullptr;
                {
                    // The target is looked up again when the command runs, since time has passed
                    // since posting. The lock ends before fn starts, so a slow command does not
                    // hold the mutex.
                    std::lock_guard<std::mutex> l(link->m);
                    target = link->target;
                }
                std::optional<Json> value;
                if (target) {
                    // Set to a null value before fn runs, so a command that throws under the guard
                    // still counts as having reached the target. An empty optional is kept for the
                    // case with no target.
                    value = Json();
                    guarded("console command", [&] { *value = fn(*target); });
                }
                done->set_value(std::move(value));
            },
            Qt::QueuedConnection);
    }
    // A relay destroyed with the command still queued breaks the promise.
    if (result.wait_for(command_wait_) != std::future_status::ready) return std::nullopt;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

// Returns true only to end the loop. Command words must match exactly, including case, and a blank
// line does nothing.
bool WebSocketConsole::onecmd(const std::string& line) {
    const auto [command, rest] = split_command(line);
    if (command.empty()) return false;
    if (command == "quit" || command == "exit") {
        write_out("👋 Saliendo de la consola...\n");
        return true;
    }
    if (command == "help") {
        if (rest.empty()) {
            write_out("\nComandos disponibles (help <comando>):\nstatus  start  stop  reconnect  quit  exit\n\n");
        } else {
            // Only the first word after help is looked up, so "help stop now" describes stop.
            const auto found = descriptions().find(split_command(rest).first);
            write_out(found != descriptions().end() ? found->second + "\n"
                                                    : "*** Sin ayuda para " + split_command(rest).first + "\n");
        }
        return false;
    }
    // Help, quit and unknown words have returned by the check at the end or never touch this. For
    // the commands that return nothing, a null value stands for "it ran".
    std::optional<Json> reached;
    if (command == "status") {
        reached = on_ui_thread([](ConsoleCommandTarget& t) { return t.websocket_status(); });
        if (reached) write_out(websocket_status_block(*reached));
    } else if (command == "start") {
        reached = on_ui_thread([](ConsoleCommandTarget& t) {
            t.start_monitor();
            return Json();
        });
    } else if (command == "stop") {
        reached = on_ui_thread([](ConsoleCommandTarget& t) {
            t.stop_monitor();
            return Json();
        });
    } else if (command == "reconnect") {
        reached = on_ui_thread([](ConsoleCommandTarget& t) {
            t.reconnect();
            return Json();
        });
    } else {
        write_out("*** Comando desconocido: " + line + "\n");
        return false;
    }
    // The result is empty both when the relay is gone and when the wait ran out, and either one
    // ends the console through the catch in run_console. A command that timed out may still run
    // later on the UI thread.
    if (!reached) throw std::runtime_error("la isla ya no está disponible");
    return false;
}

// Handles one line at a time, so the next prompt appears only after the previous command has
// answered. An exception from reading or from a command leaves the loop for good, after its
// message is written to the same output.
void WebSocketConsole::run_console() {
    try {
        write_out("\n🔌 Consola de Monitoreo WebSocket\nEscribe \"help\" para ver comandos disponibles.\n\n");
        std::string line;
        for (;;) {
            write_out("ws> ");
            if (!read_line(line)) {
                // End of input stands for the keyboard's interrupt: nothing more will come.
                write_out("\n👋 Consola cerrada\n");
                return;
            }
            if (onecmd(line)) return;
        }
    } catch (...) {
        write_out("❌ Error en consola: " + current_exception_message() + "\n");
    }
}

void setup_console_commands(TransparentOverlay& overlay, int in_fd, int out_fd) {
    // Call this on the UI thread, because the constructor makes the relay a child of the overlay.
    // The thread's lambda takes a share of the console, which keeps it alive after this function
    // returns.
    auto console = std::make_shared<WebSocketConsole>(overlay, in_fd, out_fd);
    // Detached: a console waiting for input must never hold up the exit.
    std::thread([console] { guarded("ws console", [&] { console->run_console(); }); }).detach();
    print_line("[WS_CONSOLE] 💻 Consola de monitoreo iniciada");
    print_line("[WS_CONSOLE] 💡 Comandos: status, start, stop, reconnect, quit");
}

}  // namespace stelvane
