/*
 * Runs pulseaudio on a script and socket in the test's folder and questions it through pactl.
 * start() launches the process, publishes the socket in PULSE_SERVER and polls until the expected
 * default source appears. A failed ASSERT leaves only start() itself, so its caller has to check
 * for a fatal failure before going on.
 */
#include "support/private_pulse_server.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

std::string pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    std::string out = p.readAllStandardOutput().toStdString();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return p.exitCode() == 0 ? out : "<failed>";
}

void PrivatePulseServer::start(const TempDir& dir, EnvGuard& env, const std::string& modules,
                               const std::string& default_source) {
    for (const char* tool : {"pulseaudio", "pactl"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is not installed";
    socket_ = dir.path() + "/native";
    dir.write("server.pa",
              "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_ + "\n" + modules);
    QProcessEnvironment server_env = QProcessEnvironment::systemEnvironment();
    server_env.insert("HOME", QString::fromStdString(dir.path()));
    server_env.insert("PULSE_RUNTIME_PATH", QString::fromStdString(dir.path() + "/runtime"));
    server_env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path()));
    // An inherited PULSE_SERVER would name some other server, so it is taken out of the server's
    // own copy of the environment.
    server_env.remove("PULSE_SERVER");
    server_.setProcessEnvironment(server_env);
    // With both channels merged, readAll() below shows the server's log, which goes to stderr,
    // when the wait fails.
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-F",
                                 QString::fromStdString(dir.file("server.pa")), "--log-target=stderr"});
    ASSERT_TRUE(server_.waitForStarted(5000));
    // pactl gets no address as an argument and finds the socket through this variable, so it has
    // to be set before the polling.
    env.set("PULSE_SERVER", "unix:" + socket_);
    ASSERT_TRUE(wait_until([&] { return pactl({"get-default-source"}) == default_source; }, 15000))
        << server_.readAll().toStdString();
}

void PrivatePulseServer::stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    // Collects the process after a kill; when it has already finished this returns at once.
    server_.waitForFinished(2000);
}

}  // namespace stelvane
