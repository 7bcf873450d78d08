// ctest: TIMEOUT 180
// Tool requests run on a bounded pool: a flood of OBS requests against an
// OBS that never answers keeps the threads at the pool's bound and gets
// every request exactly one answer, the ones the pool cannot take at once;
// a full queue and a thread that cannot be started are answered the same way,
// unless another thread lives to take the request later.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/backend_handler_state.h"
#include "backend/client_tool_dispatcher.h"
#include "backend/obs_relay.h"
#include "backend/tool_result.h"
#include "base/log_capture.h"
#include "shell/shell_test_helpers.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Counts the threads of the whole process, not just the pool's: Linux lists each one as a
// directory under /proc/self/task. Names that start with a dot are skipped, which leaves out "."
// and "..". Callers therefore compare with a count taken earlier.
int task_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// statm gives sizes in pages, the second figure being the resident set. With 4096-byte pages the
// factor is 4, so 1000 pages are 4000 kB.
long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A loopback port that takes connections into its backlog and never says a
// word: an OBS that hangs in the handshake.
class SilentListener {
public:
    // Binds to port 0, so the kernel picks a free port and getsockname reads it back into the same
    // address. There is no accept call: the kernel completes connections into the backlog by
    // itself, so a client connects and then waits for a reply that does not come. If a step fails,
    // port_ stays 0, which the test checks before it goes on.
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4096) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every answer the transport was given, by request id.
struct Answers {
    // Guards both fields below, since answers arrive from the pool's threads as well as from the
    // test's own. count() takes it too, so it must not be called by a thread that already holds
    // the lock.
    std::mutex m;
    // Keeps a list for each id, so that a second answer to the same request shows up instead of
    // overwriting the first.
    std::map<std::string, std::vector<Json>> by_id;
    std::size_t total = 0;

    // The callables hold a pointer to this object, so it has to outlive the dispatcher. The tests
    // declare it first for that reason. Both report success, so no answer is held back or failed
    // by the transport.
    ClientToolDispatcher::Transport transport() {
        return {[] { return true; },
                [this](const Json& payload, std::string*) {
                    std::lock_guard<std::mutex> l(m);
                    by_id[payload.value("requestId", "")].push_back(payload);
                    ++total;
                    return true;
                }};
    }
    std::size_t count() {
        std::lock_guard<std::mutex> l(m);
        return total;
    }
};

// GCC defines a macro for the sanitizer, while Clang is asked through __has_feature. The second
// #if is nested because a preprocessor without __has_feature could not parse it in the same
// condition.
bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace

// Floods the pool while nearly every place in it is held by a request waiting on the silent
// listener. The test then checks the thread bound, one answer for each id, and that threads and
// memory are given back.
TEST(ToolRequestBound, TwoThousandRequestsToASilentObsStayWithinThePoolAndAllGetOneAnswer) {
    SilentListener obs;
    ASSERT_GT(obs.port(), 0);
    BackendHandlerState state(Json::object(), _normalize_obs_settings(Json()));
    update_obs_settings(state, Json{{"enabled", true}, {"host", "127.0.0.1"}, {"port", obs.port()}});
    Answers answers;
    // Four requests can run and sixteen can wait, so at most 20 are held at a time and the rest of
    // the flood has to be refused. The short idle time lets the threads end soon enough for the
    // checks at the bottom.
    ToolRequestPool::Limits limits;
    limits.threads = 4;
    limits.queued = 16;
    limits.idle = std::chrono::milliseconds(200);
    auto tools = ClientToolDispatcher::create(answers.transport(), limits);
    ObsRelayOptions options;
    // Each accepted request holds its thread until this time runs out. That is long enough to fill
    // the queue during the flood, and short enough for the accepted ones to finish quickly.
    options.timeout_ms = 150;
    tools->register_tool("obs", [&state, options](const std::string& id, const std::string& action, const Json& p) {
        return _execute_obs_request(state, options, id, action, p);
    });

    constexpr int kRequests = 2000;
    shell_test::StreamCapture out(1);  // one console line per request
    LogCapture logs;
    // Taken before the sampler and the first request, so that what is measured later is only what
    // they add.
    const int threads_before = task_count();
    const long memory_before = resident_kb();
    std::atomic<bool> sampling{true};
    std::atomic<int> most_threads{0};
    // Looks at the thread count every 2 ms while the flood runs. Only this thread writes
    // most_threads, so the separate compare and store cannot lose a larger value.
    std::thread sampler([&] {
        while (sampling.load()) {
            const int n = task_count();
            if (n > most_threads.load()) most_threads = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < kRequests; ++i)
        tools->_on_tool_execute(
            Json{{"requestId", "obs-" + std::to_string(i)}, {"toolName", "obs"}, {"action", "GetVersion"}});
    ASSERT_TRUE(wait_until([&] { return answers.count() >= kRequests && tools->running_requests() == 0; }, 120000))
        << answers.count() << " answers, " << tools->running_requests() << " running";
    // The sampler is joined before its maximum is read, and it must be gone before the later check
    // that the process is back to its first thread count.
    sampling = false;
    sampler.join();

    // The sampler is one thread of its own.
    EXPECT_LE(most_threads.load(), threads_before + 1 + limits.threads);
    std::map<std::string, int> codes;
    {
        std::lock_guard<std::mutex> l(answers.m);
        // 2000 different ids and 2000 answers in total mean that each request was answered and
        // none twice. The size check in the loop names the id if that fails.
        EXPECT_EQ(answers.by_id.size(), static_cast<std::size_t>(kRequests));
        EXPECT_EQ(answers.total, static_cast<std::size_t>(kRequests));
        for (const auto& [id, list] : answers.by_id) {
            ASSERT_EQ(list.size(), 1u) << id;
            EXPECT_EQ(list[0]["success"], false) << list[0].dump();
            ++codes[list[0].value("code", "")];
        }
    }
    // Both outcomes have to occur, or the flood did not exercise both the running and the refusing
    // path. The sum then rules out a third code.
    EXPECT_GT(codes["OBS_CONNECTION_ERROR"], 0);
    EXPECT_GT(codes["CLIENT_TOOL_BUSY"], 0);
    EXPECT_EQ(codes["OBS_CONNECTION_ERROR"] + codes["CLIENT_TOOL_BUSY"], kRequests);
    EXPECT_TRUE(logs.contains_substring("[CLIENT_TOOL] No se pudo iniciar la tool obs: demasiadas solicitudes"));

    // Idle threads end; what the requests held is given back.
    ASSERT_TRUE(wait_until([&] { return tools->pool_threads() == 0; }, 10000));
    // This counts the whole process, so a helper thread left over from a request would show here
    // even with the pool empty.
    ASSERT_TRUE(wait_until([&] { return task_count() <= threads_before; }, 10000)) << task_count();
    // AddressSanitizer keeps freed blocks in quarantine, so resident memory stays high there
    // without a leak. Elsewhere growth has to stay below 16 MB.
    if (!under_address_sanitizer()) {
        EXPECT_LT(resident_kb() - memory_before, 16 * 1024) << memory_before << " kB before";
    }
}

TEST(ToolRequestBound, AFullQueueIsAnsweredAtOnceAndTheQueuedOnesRunLater) {
    Answers answers;
    ToolRequestPool::Limits limits;
    limits.threads = 2;
    limits.queued = 3;
    auto tools = ClientToolDispatcher::create(answers.transport(), limits);
    // Keeps the tool's calls from returning, so the test decides when a thread becomes free;
    // started tells it how many calls are inside.
    std::atomic<bool> hold{true};
    std::atomic<int> started{0};
    tools->register_tool("slow", [&](const std::string& id, const std::string&, const Json&) {
        ++started;
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ToolOutcome::ok(Json{{"done", id}});
    });
    LogCapture logs;
    const auto send = [&](int from, int to) {
        shell_test::StreamCapture out(1);
        for (int i = from; i < to; ++i)
            tools->_on_tool_execute(Json{{"requestId", "r" + std::to_string(i)}, {"toolName", "slow"}});
    };
    // Both threads must be inside the tool before more is sent. Otherwise one of these two could
    // still be in the queue, and fewer than three places would be left for the next ones.
    send(0, 2);
    ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
    // Two run, three wait, five are refused before anything finishes.
    send(2, 10);
    // r2 to r4 take the three queue places and r5 to r9 find it full. The count is read without
    // waiting, so the refusals must have been sent before _on_tool_execute returned.
    EXPECT_EQ(answers.count(), 5u);
    {
        std::lock_guard<std::mutex> l(answers.m);
        for (int i = 5; i < 10; ++i) {
            const auto& list = answers.by_id["r" + std::to_string(i)];
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0]["success"], false);
            EXPECT_EQ(list[0]["code"], "CLIENT_TOOL_BUSY");
            // rfind with position 0 can match only at the start, so this checks the beginning of
            // the error text and leaves the reason after it open.
            EXPECT_EQ(list[0]["error"].get<std::string>().rfind("No se pudo ejecutar la tool slow: ", 0), 0u);
        }
    }
    EXPECT_EQ(tools->pool_threads(), 2);
    // The two held calls end, and their threads go on to take the three waiting requests.
    hold = false;
    ASSERT_TRUE(wait_until([&] { return answers.count() == 10u && tools->running_requests() == 0; }));
    std::lock_guard<std::mutex> l(answers.m);
    // The requests that ran or waited all succeed, which shows that the refusals did not cost an
    // accepted request its place.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers.by_id["r" + std::to_string(i)].at(0)["success"], true) << i;
}

TEST(ToolRequestBound, AThreadThatCannotStartLeavesItsRequestsToTheThreadThatLives) {
    Answers answers;
    ToolRequestPool::Limits limits;
    limits.threads = 3;
    limits.idle = std::chrono::milliseconds(200);
    // The first thread starts; every later one fails to.
    auto started_threads = std::make_shared<std::atomic<int>>(0);
    limits.start_thread = [started_threads](std::function<void()> body) {
        // fetch_add returns the value before the addition: 0 for the first attempt, which goes on
        // to start a thread, and more for each later one, which throws.
        if (started_threads->fetch_add(1) > 0) throw std::runtime_error("Resource temporarily unavailable");
        std::thread(std::move(body)).detach();
    };
    auto tools = ClientToolDispatcher::create(answers.transport(), limits);
    std::atomic<bool> hold{true};
    std::atomic<int> ran{0};
    tools->register_tool("slow", [&](const std::string& id, const std::string&, const Json&) {
        ++ran;
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ToolOutcome::ok(Json{{"done", id}});
    });
    LogCapture logs;
    const auto send = [&](int i) {
        shell_test::StreamCapture out(1);
        tools->_on_tool_execute(Json{{"requestId", "s" + std::to_string(i)}, {"toolName", "slow"}});
    };
    // The only thread has to be busy before the next two are sent, or it could take them itself
    // and no second thread would be asked for.
    send(0);
    ASSERT_TRUE(wait_until([&] { return ran.load() == 1; }));
    // Each of these asks for a thread of its own and gets none: they wait
    // for the one that runs.
    send(1);
    send(2);
    // One attempt succeeded and each of the two later requests made at least one that failed. The
    // lower bound leaves room for further attempts.
    EXPECT_GE(started_threads->load(), 3);
    EXPECT_EQ(answers.count(), 0u) << "a request was refused while a thread lives";
    EXPECT_EQ(tools->pool_threads(), 1);
    hold = false;
    ASSERT_TRUE(wait_until([&] { return answers.count() == 3u && tools->running_requests() == 0; }));
    std::lock_guard<std::mutex> l(answers.m);
    for (int i = 0; i < 3; ++i) {
        const Json& a = answers.by_id["s" + std::to_string(i)].at(0);
        EXPECT_EQ(a["success"], true) << a;
    }
}

TEST(ToolRequestBound, WhenNoThreadCanBeStartedEveryRequestIsAnsweredAtOnce) {
    Answers answers;
    ToolRequestPool::Limits limits;
    // With no thread alive, nothing would ever empty the queue, so a request left there would stay
    // unanswered. This is the case where a failed start has to become a refusal.
    limits.start_thread = [](std::function<void()>) { throw std::runtime_error("Resource temporarily unavailable"); };
    auto tools = ClientToolDispatcher::create(answers.transport(), limits);
    tools->register_tool("echo",
                         [](const std::string&, const std::string&, const Json&) { return ToolOutcome::ok(1); });
    LogCapture logs;
    {
        shell_test::StreamCapture out(1);
        for (int i = 0; i < 3; ++i)
            tools->_on_tool_execute(Json{{"requestId", "e" + std::to_string(i)}, {"toolName", "echo"}});
        // An id of spaces cannot be answered to anyone. It is sent to show that it adds nothing to
        // the count of three below.
        tools->_on_tool_execute(Json{{"requestId", "  "}, {"toolName", "echo"}});  // nothing to answer
    }
    // Read without a wait: with no other thread, the answers can only have been sent from within
    // the calls above.
    EXPECT_EQ(answers.count(), 3u);
    EXPECT_EQ(tools->running_requests(), 0);
    std::lock_guard<std::mutex> l(answers.m);
    for (int i = 0; i < 3; ++i) {
        const Json& a = answers.by_id["e" + std::to_string(i)].at(0);
        EXPECT_EQ(a["code"], "CLIENT_TOOL_BUSY");
        // The reason thrown by start_thread is carried into the answer's text, so the client can
        // tell this from a full queue although the code is the same.
        EXPECT_NE(a["error"].get<std::string>().find("Resource temporarily unavailable"), std::string::npos) << a;
    }
}

}  // namespace stelvane
