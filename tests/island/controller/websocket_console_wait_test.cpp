// ctest: VALGRIND on
// ctest: TIMEOUT 120
// The developer console's wait for the UI thread. A command the UI thread
// reaches only after the console gave up must write its result into a state
// it shares with the wait, never into the console thread's finished frame;
// under valgrind a write below the console thread's stack pointer is an error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/json.h"
#include "island/controller/websocket_console.h"
#include "support/wait.h"

namespace stelvane {
namespace {

class CountingTarget final : public ConsoleCommandTarget {
public:
    Json websocket_status() override {
        ++status_calls;
        // Large enough that writing it anywhere but its own state shows.
        return Json{{"connected", true}, {"socket_id", std::string(300, 's')}, {"host", "http://backend.test"}};
    }
    void start_monitor() override { ++other_calls; }
    void stop_monitor() override { ++other_calls; }
    void reconnect() override { ++other_calls; }
    std::atomic<int> status_calls{0};
    std::atomic<int> other_calls{0};
};

class ConsolePipes {
public:
    ConsolePipes() {
        EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~ConsolePipes() {
        for (int fd : {in_[0], in_[1], out_[0], out_[1]}) close(fd);
    }
    int console_in() const { return in_[0]; }
    int console_out() const { return out_[1]; }
    void send(const std::string& line) {
        ASSERT_EQ(write(in_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Reads what the console wrote so far.
    const std::string& seen() {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out_[0], chunk, sizeof chunk)) > 0) seen_.append(chunk, static_cast<std::size_t>(n));
        return seen_;
    }
    bool has(const std::string& text) { return seen().find(text) != std::string::npos; }

private:
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::string seen_;
};

// Waits for the console's text without turning the event loop: the UI
// thread stays busy.
bool wait_without_events(ConsolePipes& pipes, const std::string& text, int timeout_ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (pipes.has(text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pipes.has(text);
}

TEST(WebSocketConsoleWait, ACommandReachedAfterTheWaitEndedWritesIntoItsOwnState) {
    ConsolePipes pipes;
    QObject host;
    auto* target = new CountingTarget;
    auto console =
        std::make_shared<WebSocketConsole>(host, std::unique_ptr<ConsoleCommandTarget>(target), pipes.console_in(),
                                           pipes.console_out(), std::chrono::milliseconds(100));
    // The console thread stays alive after its loop ends, with its stack
    // pointer back above the command's finished frame.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread thread([console, released] {
        console->run_console();
        released.wait();
    });

    ASSERT_TRUE(wait_without_events(pipes, "ws> "));
    pipes.send("status\n");
    ASSERT_TRUE(wait_without_events(pipes, "❌ Error en consola: la isla ya no está disponible\n")) << pipes.seen();
    EXPECT_EQ(target->status_calls.load(), 0);
    EXPECT_EQ(pipes.seen().find("Estado del WebSocket"), std::string::npos);

    // Now the UI thread turns and runs the late command.
    ASSERT_TRUE(wait_until([&] { return target->status_calls.load() == 1; }));
    process_events_for(50);
    EXPECT_EQ(pipes.seen().find("Estado del WebSocket"), std::string::npos) << "the console had already given up";
    release.set_value();
    thread.join();
}

TEST(WebSocketConsoleWait, CommandsInTimeAnswerAndAGoneHostEndsTheConsole) {
    ConsolePipes pipes;
    auto host = std::make_unique<QObject>();
    auto* target = new CountingTarget;
    auto console = std::make_shared<WebSocketConsole>(*host, std::unique_ptr<ConsoleCommandTarget>(target),
                                                      pipes.console_in(), pipes.console_out());
    std::thread thread([console] { console->run_console(); });
    ASSERT_TRUE(wait_until([&] { return pipes.has("ws> "); }));
    pipes.send("status\n");
    ASSERT_TRUE(wait_until([&] { return pipes.has("   🌐 Servidor: http://backend.test\n"); }, 20000)) << pipes.seen();
    EXPECT_TRUE(pipes.has("   🆔 Socket ID: " + std::string(300, 's') + "\n"));
    pipes.send("reconnect\n");
    ASSERT_TRUE(wait_until([&] { return target->other_calls.load() == 1; }, 20000));

    host.reset();  // the relay and the target go with their host
    pipes.send("stop\n");
    ASSERT_TRUE(wait_until([&] { return pipes.has("❌ Error en consola: la isla ya no está disponible\n"); }, 20000))
        << pipes.seen();
    thread.join();
}

}  // namespace
}  // namespace stelvane
