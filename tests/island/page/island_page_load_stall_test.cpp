// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 240
// An island page load that stops moving (one of the page server's answers
// held back, as an engine that never finishes the page leaves it): its
// renderer is ended and the page comes back through the reload after a
// renderer's end; a page that never loads ends in a new run of the program,
// never in a silent wait with no island.
#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/log_capture.h"
#include "island/island_test_support.h"
#include "net/loopback_http_server.h"
#include "shell/page_request_handler.h"
#include "support/private_display.h"

namespace stelvane {
namespace {

const PrivateDisplayRequest island_page_load_stall_display({"1920x1080x24"}, false);

// Serves the island's folder, except that the first `held` requests for
// `path` are kept unanswered until the server stops.
class HoldingPageServer final : public IslandPageServer {
public:
    HoldingPageServer(const std::string& folder, std::string path, int held)
        : handler_(std::make_shared<SimpleHTTPRequestHandlerWithMIME>(folder)), state_(std::make_shared<State>()) {
        state_->to_hold = held;
        LoopbackHttpServer::Options options;
        options.handler_threads = 4;  // a held answer must not hold the others
        options.thread_name = "held-pages";
        server_ = std::make_unique<LoopbackHttpServer>(options);
        auto handler = handler_;
        auto state = state_;
        server_->get("*", [handler, state, path](const LoopbackRequest& request, LoopbackResponse& response) {
            if (request.path == path) {
                ++state->page_requests;
                std::unique_lock<std::mutex> lock(state->mutex);
                if (state->to_hold > 0) {
                    --state->to_hold;
                    state->released.wait(lock, [&] { return state->stopping; });
                    response.status = 503;
                    return;
                }
            }
            handler->do_GET(request, response);
        });
        EXPECT_TRUE(server_->listen_first_free(8000, 9000));
    }
    ~HoldingPageServer() override { shutdown(); }

    int port() const override { return server_->port(); }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stopping = true;
        }
        state_->released.notify_all();
        server_->stop(std::chrono::milliseconds(3000));
    }
    void server_close() override { server_->stop(std::chrono::milliseconds(0)); }

    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool stopping = false;
        int to_hold = 0;
        std::atomic<int> page_requests{0};
    };
    std::shared_ptr<State> state() const { return state_; }

private:
    std::shared_ptr<const SimpleHTTPRequestHandlerWithMIME> handler_;
    std::shared_ptr<State> state_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

class IslandPageLoadStallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(island_page_load_stall_display.ok()); }
    // As if this run had just restarted for its engine: a stalled reload
    // then keeps reloading instead of asking for a new run, so a test that
    // goes wrong fails on its own checks.
    void SetUp() override {
        qputenv("STELVANE_ENGINE_RESTART_AT", QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    }
    void TearDown() override {
        overlay_.reset();
        qunsetenv("STELVANE_ENGINE_RESTART_AT");
    }

    TransparentOverlay* start_island(const std::string& path, int held) {
        OverlayEnvironment env = island_test::test_environment(folder_.path());
        // Long enough that a load slowed by a busy machine is not taken for a stall.
        env.page_load_timeout_ms = 6000;
        env.render_reload_scale = 0.01;
        env.relaunch_process = [this] { ++relaunches_; };
        env.start_page_server = [this, path, held](const std::string& folder) -> std::unique_ptr<IslandPageServer> {
            auto server = std::make_unique<HoldingPageServer>(folder, path, held);
            state_ = server->state();
            return server;
        };
        overlay_.reset(new TransparentOverlay(false, env, OverlaySubsystems{}));
        overlay_->show();
        return overlay_.get();
    }

    TempDir folder_;
    std::shared_ptr<HoldingPageServer::State> state_;
    std::unique_ptr<TransparentOverlay> overlay_;
    int relaunches_ = 0;
};

const char* const kStalled = "la página de la isla no avanza desde hace 6000 ms";

TEST_F(IslandPageLoadStallTest, ALoadThatStopsMovingGetsANewRendererAndTheIslandAppears) {
    struct Case {
        const char* path;  // the answer held back once
        bool renderer_ended;
    };
    // A script held: the renderer that asked for it is there to end. The
    // page itself held: the engine may not have started one yet, and the
    // page is loaded again either way.
    const Case cases[] = {{"/island.js", true}, {"/index.html", false}};
    for (const Case& c : cases) {
        LogCapture logs;
        TransparentOverlay* island = start_island(c.path, 1);
        ASSERT_TRUE(wait_until([&] { return island->page_loaded() && island->isVisible(); }, 60000)) << c.path << "\n"
                                                                                                     << logs.dump();
        EXPECT_EQ(state_->page_requests.load(), 2) << c.path;
        EXPECT_EQ(count_logs(logs, kStalled), 1u) << c.path << "\n" << logs.dump();
        if (c.renderer_ended) {
            EXPECT_EQ(count_logs(logs, "se termina su proceso de render"), 1u) << logs.dump();
            EXPECT_EQ(count_logs(logs, "la isla volvió tras la caída del render"), 1u) << logs.dump();
        }
        EXPECT_EQ(count_logs(logs, "El motor web sigue sin abrir páginas"), 0u) << logs.dump();
        overlay_.reset();
    }
}

TEST_F(IslandPageLoadStallTest, APageThatNeverLoadsKeepsGettingNewRenderersAndSaysSo) {
    // A run that has just restarted for its engine keeps ending stalled
    // renderers and asking for the page again, and says the engine still
    // opens no page, instead of restarting once more.
    LogCapture logs;
    TransparentOverlay* island = start_island("/island.js", 1000);
    ASSERT_TRUE(wait_until([&] { return state_->page_requests.load() >= 3; }, 60000)) << logs.dump();
    EXPECT_GE(count_logs(logs, "se termina su proceso de render"), 2u) << logs.dump();
    EXPECT_EQ(count_logs(logs, "El motor web sigue sin abrir páginas tras reiniciar el programa"), 1u) << logs.dump();
    EXPECT_EQ(relaunches_, 0);
    EXPECT_FALSE(island->page_loaded());
}

}  // namespace
}  // namespace stelvane
