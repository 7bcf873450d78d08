// The overlay page server on loopback: requests one after another (a 27 kB
// page and a 5 MB file), then 16 clients at once, each request on its own
// connection (as the server answers one request per connection). Prints
// requests per second, MB/s and, for the 16 clients, the p50/p99/max time of
// one request and how many took a second or more (a dropped connection
// attempt costs the client a SYN retransmit: 1 s) or failed.
//   page_server_bench [--requests N] [--port P --files DIR]
// With --port the same requests go to another server already serving DIR
// (for instance nginx; --files DIR alone only writes the files and exits).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_server.h"

namespace stelvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t PAGE_BYTES = 27 * 1024;
constexpr std::size_t BIG_BYTES = 5 * 1024 * 1024;

// Sends one GET and reads the whole answer; returns the bytes received (0 on
// a failure or a time-out of 5 s).
std::size_t fetch(int port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1 << 16];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) total = 0;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    return total;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sequential(int port, const char* label, const std::string& target, int count) {
    const auto start = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += fetch(port, target);
    const double seconds = seconds_since(start);
    std::printf("%-14s 1 client:   %6d requests in %7.3f s = %8.0f requests/s, %6.0f MB/s\n", label, count, seconds,
                count / seconds, bytes / seconds / (1024.0 * 1024.0));
}

void concurrent(int port, const char* label, const std::string& target, int clients, int per_client,
                std::size_t expected_at_least) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < per_client; ++i) {
                const auto t0 = Clock::now();
                const std::size_t got = fetch(port, target);
                times[static_cast<std::size_t>(c)].push_back(seconds_since(t0));
                if (got < expected_at_least) ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = seconds_since(start);
    std::vector<double> all;
    for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    const long slow = std::count_if(all.begin(), all.end(), [](double s) { return s >= 1.0; });
    std::printf(
        "%-14s %d clients: %6zu requests in %7.3f s = %8.0f requests/s; p50 %.2f ms, p99 %.2f ms, max %.1f ms; "
        "%ld took >= 1 s, %d failed\n",
        label, clients, all.size(), seconds, all.size() / seconds, at(0.5) * 1e3, at(0.99) * 1e3, all.back() * 1e3,
        slow, failed.load());
}

void write_files(const std::string& root) {
    std::filesystem::create_directories(root);
    std::ofstream(root + "/page.html") << "<!doctype html><title>bench</title>" << std::string(PAGE_BYTES - 34, ' ');
    std::ofstream big(root + "/big.bin", std::ios::binary);
    big << std::string(BIG_BYTES, 'x');
}

}  // namespace
}  // namespace stelvane

int main(int argc, char** argv) {
    using namespace stelvane;
    std::signal(SIGPIPE, SIG_IGN);
    int requests = 2000;
    int external_port = 0;
    std::string files;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--requests") requests = std::atoi(argv[i + 1]);
        if (flag == "--port") external_port = std::atoi(argv[i + 1]);
        if (flag == "--files") files = argv[i + 1];
    }
    if (!files.empty() && external_port == 0) {
        write_files(files);
        return 0;
    }

    std::string root = files;
    if (root.empty()) {
        char folder_template[] = "/tmp/page-server-bench-XXXXXX";
        root = mkdtemp(folder_template);
        write_files(root);
    }

    // The request log goes to standard error; keep its cost, not the terminal's.
    const int saved_err = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 2);

    std::unique_ptr<ReusingTCPServer> server;
    int port = external_port;
    if (port == 0) std::tie(server, port) = start_http_server(root);

    const int big_requests = std::max(4, requests / 100);
    sequential(port, "27 kB page", "/page.html", requests);
    sequential(port, "5 MB file", "/big.bin", big_requests);
    concurrent(port, "27 kB page", "/page.html", 16, std::max(1, requests / 16), PAGE_BYTES);
    concurrent(port, "5 MB file", "/big.bin", 16, std::max(2, big_requests / 4), BIG_BYTES);

    if (server) {
        server->shutdown();
        server->server_close();
    }
    dup2(saved_err, 2);
    if (files.empty()) std::filesystem::remove_all(root);
    return 0;
}
