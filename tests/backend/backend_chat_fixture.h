#pragma once
// A backend client with the program's event handlers, connected to the real
// Node socket.io 4.8 fake backend, with a recording view: what reaches the
// island and the chat widget, and what the fake received.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "backend/backend_test_support.h"
#include "backend/program_event_handlers.h"
#include "backend/simple_websocket_client.h"
#include "net/node_peer.h"
#include "support/wait.h"

namespace stelvane {

class BackendChatFixture : public ::testing::Test {
public:
    void SetUp() override {
        server = std::make_unique<NodePeer>("realtime/server.js");
        ASSERT_GT(server->wait_listening(), 0);
        client = make_client();
        ASSERT_TRUE(client->connect());
    }
    void TearDown() override {
        if (client) client->disconnect();
        client.reset();
    }

    std::unique_ptr<SimpleWebSocketClient> make_client() {
        BackendClientEnvironment env;
        env.api_host = server->http_url();
        env.handlers = make_program_event_handlers();
        auto c =
            std::make_unique<SimpleWebSocketClient>(std::string("good-token"), server->http_url(), view, Json(), env);
        QObject::connect(c.get(), &SimpleWebSocketClient::chat_widget_event_signal, c.get(),
                         [this](const QString& event, const Json& payload) {
                             chat_signal.push_back(Json::array({event.toStdString(), payload}));
                         });
        return c;
    }

    // The payloads (first arguments) of every event of that name the fake received.
    std::vector<Json> received(const std::string& event) const {
        std::vector<Json> out;
        for (const Json& line : server->lines())
            if (line.value("type", "") == "event" && line.value("event", "") == event)
                out.push_back(line["args"].empty() ? Json() : line["args"][0]);
        return out;
    }
    // Waits until the fake has received count events of that name.
    bool wait_received(const std::string& event, std::size_t count = 1, int timeout_ms = 10000) const {
        return wait_until([&] { return received(event).size() >= count; }, timeout_ms);
    }
    void emit_from_backend(const std::string& event, const Json& args) {
        server->command({{"cmd", "emit"}, {"event", event}, {"args", args}});
    }
    std::vector<Call> island_events() const { return view->log.of("island"); }
    std::vector<Call> chat_events() const { return view->log.of("chat"); }

    static bool is_uuid4(const Json& id) {
        static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        return id.is_string() && std::regex_match(id.get<std::string>(), re);
    }

    std::unique_ptr<NodePeer> server;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::unique_ptr<SimpleWebSocketClient> client;
    std::vector<Json> chat_signal;  // [event, payload] as the client's signal carried them
};

}  // namespace stelvane
