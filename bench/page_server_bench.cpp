// Throughput of the overlay page server on loopback: 1,000 small requests and
// a 5 MB file, each on its own connection (as the server answers one request
// per connection). Prints requests per second and megabytes per second.
//   page_server_bench [small-requests] [large-downloads]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/page_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends one GET and reads the whole answer; returns the bytes received.
std::size_t fetch(int port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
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
    static char buffer[1 << 16];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    return total;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const int small_requests = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int large_downloads = argc > 2 ? std::atoi(argv[2]) : 20;

    char folder_template[] = "/tmp/page-server-bench-XXXXXX";
    const std::string root = mkdtemp(folder_template);
    {
        std::ofstream(root + "/index.html") << "<!doctype html><title>bench</title>" << std::string(900, ' ');
        std::ofstream big(root + "/big.bin", std::ios::binary);
        big << std::string(5 * 1024 * 1024, 'x');
    }

    // The request log goes to standard error; keep its cost, not the terminal's.
    const int saved_err = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);

    auto [server, port] = start_http_server(root);

    auto start = Clock::now();
    std::size_t small_bytes = 0;
    for (int i = 0; i < small_requests; ++i) small_bytes += fetch(port, "/index.html");
    const double small_seconds = seconds_since(start);

    start = Clock::now();
    std::size_t large_bytes = 0;
    for (int i = 0; i < large_downloads; ++i) large_bytes += fetch(port, "/big.bin");
    const double large_seconds = seconds_since(start);

    server->shutdown();
    server->server_close();
    dup2(saved_err, 2);
    std::filesystem::remove_all(root);

    std::printf("small: %d requests in %.3f s = %.0f requests/s (%zu bytes)\n", small_requests, small_seconds,
                small_requests / small_seconds, small_bytes);
    std::printf("5 MB file: %d downloads in %.3f s = %.1f requests/s, %.0f MB/s\n", large_downloads, large_seconds,
                large_downloads / large_seconds, large_bytes / large_seconds / (1024.0 * 1024.0));
    return 0;
}
