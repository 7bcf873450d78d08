// The blocking WebSocket client against the "ws" package's server on
// loopback: handshake (without Origin), messages both ways, fragments, pings,
// the server's close, the message size bound, refused and silent handshakes,
// time-outs and an abort from another thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/node_peer.h"
#include "net/websocket_client.h"
#include "net/websocket_frame.h"
#include "support/raw_http.h"

namespace stelvane {

using Receive = WebSocketClient::Receive;

namespace {

// One server process serves all the tests that need it, started by the first call and deliberately
// left undeleted. Its output lines are shared too, so a test has to look for something that marks
// its own connection.
NodePeer& peer() {
    static NodePeer* p = [] {
        auto* n = new NodePeer("net/ws_peer.js");
        n->wait_listening();
        return n;
    }();
    return *p;
}

std::string url(const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(peer().port()) + path;
}

// The path is compared whole, query included, so "/echo?x=1" does not match an upgrade for
// "/echo".
std::optional<Json> upgrade_of(const std::string& path) {
    return peer().wait_for(
        [&](const Json& j) { return j.value("type", "") == "upgrade" && j.value("url", "") == path; });
}

}  // namespace

TEST(WebSocketFrame, ClientFramesAreMaskedAndSizedAsTheLengthNeeds) {
    struct Case {
        std::size_t size;
        std::size_t header;
    };
    // Two fixed bytes and a four-byte mask make 6. From 126 on, a 16-bit length adds 2 (8 in all),
    // and from 65536 a 64-bit length adds 8 (14 in all). The sizes sit on both sides of each step.
    for (const Case c : {Case{0, 6}, Case{125, 6}, Case{126, 8}, Case{65535, 8}, Case{65536, 14}}) {
        const std::string payload(c.size, 'a');
        std::string frame;
        append_client_frame(frame, WsOpcode::Text, payload, 0x11223344u);
        ASSERT_EQ(frame.size(), c.header + c.size) << c.size;
        // 0x81 is the final-fragment bit 0x80 plus opcode 1, text.
        EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81u);
        EXPECT_TRUE(static_cast<unsigned char>(frame[1]) & 0x80u) << "client frames are masked";
        std::string body = frame.substr(c.header);
        // An empty payload has nothing to mask and would compare equal.
        if (c.size > 0) {
            EXPECT_NE(body, payload);
        }
        // Masking is an XOR, so applying the same key again restores the payload.
        apply_mask(body.data(), body.size(), 0x11223344u);
        EXPECT_EQ(body, payload);
    }
}

TEST(WebSocketFrame, ServerHeadersParsedAndViolationsRefused) {
    WsFrameHeader h;
    std::string why;
    EXPECT_EQ(parse_frame_header(std::string("\x81", 1), h, why), WsParse::NeedMore);
    // First byte 0x01: text without the final bit. Second byte 0x7e is 126, meaning that the
    // length is in the next two bytes: 0x0100 = 256. With no mask the header takes 2 + 2 = 4
    // bytes.
    ASSERT_EQ(parse_frame_header(std::string("\x01\x7e\x01\x00", 4), h, why), WsParse::Ok);
    EXPECT_FALSE(h.fin);
    EXPECT_EQ(h.length, 256u);
    EXPECT_EQ(h.header_size, 4u);
    // Two bytes must be enough to refuse each of these; the ping marked 126 is an error at once,
    // not a NeedMore for its length bytes. The explicit sizes keep the zero bytes, at which a
    // plain literal would end.
    const std::string bad[] = {
        std::string("\x81\x85", 2),  // masked server frame
        std::string("\xc1\x00", 2),  // reserved bit
        std::string("\x83\x00", 2),  // unknown opcode
        std::string("\x09\x00", 2),  // fragmented ping
        std::string("\x89\x7e", 2),  // ping longer than 125
    };
    for (const auto& b : bad) EXPECT_EQ(parse_frame_header(b, h, why), WsParse::Error);
    // The accept key of RFC 6455's own example.
    EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketClient, HandshakeWithoutOriginAndEchoBothWays) {
    WebSocketClient ws;
    std::string error;
    ASSERT_TRUE(ws.open(url("/echo?x=1"), &error)) << error;
    const auto up = upgrade_of("/echo?x=1");
    ASSERT_TRUE(up);
    EXPECT_FALSE((*up)["headers"].contains("origin"));
    EXPECT_EQ((*up)["headers"]["host"], "127.0.0.1:" + std::to_string(peer().port()));
    EXPECT_EQ((*up)["headers"]["sec-websocket-version"], "13");

    // Sizes on both sides of the 7-bit and 16-bit length forms, and UTF-8.
    for (std::size_t n : {1u, 125u, 126u, 65535u, 65536u, 300000u}) {
        std::string text(n, 'q');
        // A different first character exposes a lost or shifted byte that a run of equal ones
        // could hide.
        text[0] = 'A';
        ASSERT_TRUE(ws.send_text(text, &error)) << error;
        std::string got;
        ASSERT_EQ(ws.receive(got, 5000, &error), Receive::Message) << n << " " << error;
        EXPECT_EQ(got, text);
    }
    std::string got;
    ASSERT_TRUE(ws.send_text("ñandú ✓", &error));
    ASSERT_EQ(ws.receive(got, 5000, &error), Receive::Message);
    EXPECT_EQ(got, "ñandú ✓");
    ws.close();
    EXPECT_FALSE(ws.is_open());
    // 1000 is the code for a normal closure, seen from the server's side.
    EXPECT_TRUE(peer().wait_for([](const Json& j) { return j.value("type", "") == "close" && j["code"] == 1000; }));
}

TEST(WebSocketClient, FragmentsJoinedAndPingsAnswered) {
    WebSocketClient ws;
    ASSERT_TRUE(ws.open(url("/fragmented")));
    std::string got;
    // One receive() returns the joined text, and the next message comes separately through the
    // following call.
    ASSERT_EQ(ws.receive(got, 5000), Receive::Message);
    EXPECT_EQ(got, "frag-ment-ed");
    ASSERT_EQ(ws.receive(got, 5000), Receive::Message);
    EXPECT_EQ(got, "after");

    WebSocketClient pinged;
    ASSERT_TRUE(pinged.open(url("/ping")));
    // The ping is answered while we wait for a message that never comes.
    EXPECT_EQ(pinged.receive(got, 300), Receive::Timeout);
    EXPECT_TRUE(peer().wait_for([](const Json& j) { return j.value("type", "") == "pong" && j["data"] == "hb"; }));
    // A time-out leaves the connection usable.
    ASSERT_TRUE(pinged.send_text("still here"));
    ASSERT_EQ(pinged.receive(got, 5000), Receive::Message);
    EXPECT_EQ(got, "still here");
}

TEST(WebSocketClient, ServerCloseReportedWithItsCode) {
    WebSocketClient ws;
    ASSERT_TRUE(ws.open(url("/close")));
    ASSERT_TRUE(ws.send_text("bye"));
    std::string got, error;
    // A close by the server is Closed, not Failed, with its code in the error text. It is also
    // lasting: sending is then refused, and a later receive() says Closed again instead of timing
    // out.
    EXPECT_EQ(ws.receive(got, 5000, &error), Receive::Closed);
    EXPECT_NE(error.find("4001"), std::string::npos) << error;
    EXPECT_FALSE(ws.is_open());
    EXPECT_FALSE(ws.send_text("more"));
    EXPECT_EQ(ws.receive(got, 100), Receive::Closed);
}

TEST(WebSocketClient, MessageOverTheBoundEndsTheConnection) {
    WebSocketClient::Options o;
    // The bound is inclusive: 100000 bytes arrive, 100001 do not. Going over it is Failed, since
    // our side ends the connection, and the server sees code 1009, message too big.
    o.max_message_bytes = 100000;
    {
        WebSocketClient ws(o);
        ASSERT_TRUE(ws.open(url("/big?n=100000")));
        std::string got;
        ASSERT_EQ(ws.receive(got, 5000), Receive::Message);
        EXPECT_EQ(got.size(), 100000u);
    }
    WebSocketClient ws(o);
    ASSERT_TRUE(ws.open(url("/big?n=100001")));
    std::string got, error;
    EXPECT_EQ(ws.receive(got, 5000, &error), Receive::Failed);
    EXPECT_NE(error.find("exceeds 100000 bytes"), std::string::npos) << error;
    EXPECT_FALSE(ws.is_open());
    EXPECT_TRUE(peer().wait_for([](const Json& j) { return j.value("type", "") == "close" && j["code"] == 1009; }));
}

TEST(WebSocketClient, RefusedAndInvalidHandshakesAndAddresses) {
    struct Case {
        std::string address;
        std::string error_part;
    };
    const int closed_port = free_port();
    // The rows fail at different stages: the first two at the server's answer, the third at the
    // TCP connect, and the rest on the address itself. Port 99999 is past 65535, and wss is turned
    // down by this client with an error that names it.
    const Case cases[] = {
        {url("/refuse"), "403"},
        {url("/bad-accept"), "not a valid upgrade"},
        {"ws://127.0.0.1:" + std::to_string(closed_port) + "/x", "could not connect"},
        {"wss://127.0.0.1:1/x", "wss"},
        {"http://127.0.0.1:1/x", "not a ws://"},
        {"ws://user@127.0.0.1:1/x", "invalid WebSocket host"},
        {"ws://127.0.0.1:99999/x", "invalid WebSocket port"},
    };
    for (const auto& c : cases) {
        WebSocketClient ws;
        std::string error;
        EXPECT_FALSE(ws.open(c.address, &error)) << c.address;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.address << ": " << error;
        EXPECT_FALSE(ws.is_open());
    }
}

TEST(WebSocketClient, SilentHandshakeTimesOutAndAbortWakesAReceive) {
    WebSocketClient::Options o;
    o.open_timeout_ms = 300;
    WebSocketClient silent(o);
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(silent.open(url("/silent"), &error));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    // The ceiling is ten times the 300 ms limit, so a slow machine passes while a missing time-out
    // does not.
    EXPECT_LT(took, std::chrono::seconds(3));

    WebSocketClient ws;
    ASSERT_TRUE(ws.open(url("/echo")));
    // The pause gives the main thread time to be blocked in receive() before the abort comes.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ws.abort();
    });
    std::string got;
    const auto t1 = std::chrono::steady_clock::now();
    // -1 sets no time limit and "/echo" sends nothing unasked, so only the abort can end this
    // wait. Were it not to wake the call, the test would hang here and never reach the time check.
    EXPECT_EQ(ws.receive(got, -1, &error), Receive::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(3));
    // The thread uses ws by reference and has to finish before ws is destroyed.
    stopper.join();
}

}  // namespace stelvane
