// ctest: RESOURCE_LOCK port_8000 port_8085 ports_3001_3005
// The three loopback servers (sign-in callback, token bridge, page server)
// given request paths as long as the header limit lets through, and longer,
// while every thread they start has a 256 kB stack: each is answered and the
// process lives on. A matcher that recurses once per character of the path
// (libstdc++'s std::regex does) runs out of such a stack within a few
// thousand characters.
#include <pthread.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/auth/auth_notifier.h"
#include "app/auth/callback_server.h"
#include "app/auth/desktop_auth_server.h"
#include "net/loopback_http_server.h"
#include "shell/page_server.h"
#include "support/env_guard.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

constexpr std::size_t kSmallStack = 256 * 1024;

// Threads created from here on (std::thread, the servers' own) get the small
// stack; the earlier default comes back afterwards.
class SmallThreadStacks final {
public:
    SmallThreadStacks() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, kSmallStack);
        ok_ = pthread_setattr_default_np(&small) == 0;
        pthread_attr_destroy(&small);
    }
    ~SmallThreadStacks() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool ok() const { return ok_; }

private:
    pthread_attr_t saved_;
    bool ok_ = false;
};

std::size_t default_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_default_np(&attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// A GET whose head fills `head_bytes` exactly, most of it the path.
std::string request_of_size(std::size_t head_bytes) {
    const std::string before = "GET /";
    const std::string after = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string path;
    for (std::size_t i = 0; before.size() + path.size() + after.size() < head_bytes; ++i)
        path += static_cast<char>('a' + i % 26);
    return before + path + after;
}

TEST(LoopbackLongPath, EveryServerAnswersPathsUpToAndPastTheHeaderLimitOnASmallStack) {
    TempDir pages, roaming, local;
    pages.write("index.html", "<p>index</p>");
    EnvGuard env;
    env.set("APPDATA", roaming.path());
    env.set("LOCALAPPDATA", local.path());

    SmallThreadStacks stacks;
    ASSERT_TRUE(stacks.ok());
    ASSERT_EQ(default_stack_size(), kSmallStack);

    AuthNotifier notifier;
    ASSERT_TRUE(start_global_callback_server(&notifier));
    struct StopCallback {
        ~StopCallback() { stop_global_callback_server(); }
    } stop_callback;

    DesktopAuthSettings bridge_settings;
    bridge_settings.page_folder = pages.path();
    bridge_settings.allowed_origins = [] { return std::vector<std::string>{}; };
    DesktopAuthServer bridge(std::move(bridge_settings));
    const std::optional<int> bridge_port = bridge.start();
    ASSERT_TRUE(bridge_port);

    auto [page_server, page_port] = start_http_server(pages.path());

    const std::size_t limit = LoopbackHttpServer::Options{}.max_header_bytes;
    ASSERT_GE(limit, 16u * 1024);
    struct Server {
        const char* name;
        int port;
    };
    const std::vector<Server> servers = {
        {"callback server", 8085}, {"token bridge", *bridge_port}, {"page server", page_port}};
    struct Size {
        std::size_t head_bytes;
        int status;  // answered inside the limit by the route, past it by the core
    };
    const std::vector<Size> sizes = {{limit - 1, 404}, {limit, 404}, {limit + 1, 431}, {2 * limit, 431}};
    for (const Server& server : servers) {
        for (const Size& size : sizes) {
            const std::string answer = raw_http(server.port, request_of_size(size.head_bytes));
            EXPECT_EQ(status_of(answer), size.status) << server.name << ", head of " << size.head_bytes << " bytes";
        }
        // And the server still serves.
        EXPECT_NE(status_of(raw_get(server.port, "/index.html")), 0) << server.name;
    }
    EXPECT_EQ(status_of(raw_get(page_port, "/index.html")), 200);

    page_server->shutdown();
    page_server->server_close();
    bridge.stop();
}

}  // namespace

}  // namespace stelvane
