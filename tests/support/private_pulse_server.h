#pragma once
// A PulseAudio server of the test's own: its native socket, runtime folder
// and home in the test's folder, started from a script of module lines, and
// PULSE_SERVER pointed at it, so the program and pactl reach it and nothing
// touches the user's own sound server.
#include <QProcess>
#include <QStringList>
#include <string>

namespace stelvane {

class EnvGuard;
class TempDir;

// pactl's standard output without the trailing newlines, "<failed>" when it
// exits with an error.
std::string pactl(const QStringList& args);

class PrivatePulseServer final {
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer() { stop(); }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Writes dir/server.pa (the native protocol on dir/native, then
    // `modules`), starts pulseaudio on it and sets PULSE_SERVER in `env`.
    // A fatal test failure when pulseaudio or pactl is missing, the server
    // does not start, or pactl does not see `default_source` as the default
    // within 15 s (with the server's output).
    void start(const TempDir& dir, EnvGuard& env, const std::string& modules, const std::string& default_source);
    // Ends the server (SIGTERM, then SIGKILL after 5 s).
    void stop();

    const std::string& socket() const { return socket_; }

private:
    QProcess server_;
    std::string socket_;
};

}  // namespace stelvane
