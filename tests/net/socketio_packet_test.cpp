/*
 * Checks the text forms both protocol layers put on the wire, without a network. The cases work
 * from the outside in: the Engine.IO packet and its open handshake, the Socket.IO packet inside
 * it, the event taken from that packet, then the frames built for sending and the URL dialled.
 * Most are tables whose rows carry an input and the result it must give, printed on failure so
 * that the row can be found. Parsers answer with an empty optional on bad input, and the two that
 * take an error string must also fill it.
 */
#include "net/socketio_packet.h"

#include <gtest/gtest.h>

#include <limits>

#include "net/engineio_packet.h"
#include "net/socketio_client.h"

namespace stelvane {

// The first character selects the type and the rest is data, so "4hello" is a Message holding
// "hello". Empty text and the unknown type 9 give no packet.
TEST(EngineIOPacket, DecodesTypeAndData) {
    auto p = engineio::decode_packet("4hello");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, engineio::PacketType::Message);
    EXPECT_EQ(p->data, "hello");
    EXPECT_EQ(engineio::decode_packet("2")->type, engineio::PacketType::Ping);
    EXPECT_FALSE(engineio::decode_packet(""));
    EXPECT_FALSE(engineio::decode_packet("9x"));
    EXPECT_EQ(engineio::encode_packet(engineio::PacketType::Pong), "3");
}

TEST(EngineIOPacket, OpenPacketTable) {
    struct Case {
        const char* data;
        bool ok;
        int interval;
        int timeout;
        long long max_payload;
    };
    // A missing interval, timeout or payload size takes its default, but one that is present and
    // unusable (a string, a negative, a number past int) refuses the whole packet. The sid has no
    // default: missing or empty, it is refused.
    const Case cases[] = {
        {R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})", true, 25000,
         20000, 1000000},
        {R"({"sid":"abc"})", true, 25000, 20000, 1000000},  // defaults
        {R"({"sid":"abc","pingInterval":300,"pingTimeout":200,"maxPayload":5})", true, 300, 200, 5},
        {R"({"pingInterval":300})", false, 0, 0, 0},
        {R"({"sid":""})", false, 0, 0, 0},
        {R"({"sid":"a","pingInterval":"300"})", false, 0, 0, 0},
        {R"({"sid":"a","pingInterval":-1})", false, 0, 0, 0},
        {R"({"sid":"a","pingTimeout":99999999999})", false, 0, 0, 0},
        {R"(["sid"])", false, 0, 0, 0},
        {"not json", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        auto info = engineio::parse_open_packet(c.data, &error);
        EXPECT_EQ(info.has_value(), c.ok) << c.data;
        // Accepted rows must all use the sid "abc", because it is compared as a literal and not
        // from a column.
        if (info && c.ok) {
            EXPECT_EQ(info->sid, "abc");
            EXPECT_EQ(info->ping_interval_ms, c.interval);
            EXPECT_EQ(info->ping_timeout_ms, c.timeout);
            EXPECT_EQ(info->max_payload, c.max_payload);
        }
        if (!info) {
            EXPECT_FALSE(error.empty()) << c.data;
        }
    }
}

// The limit is interval plus timeout, held between a floor and a ceiling: 25000 + 20000 gives
// 45000, while 300 + 200 = 500 is raised to 1000. Two maximal ints add up to 4294967294, which
// does not fit an int, so the sum has to be made in a wider type.
TEST(EngineIOPacket, SilenceLimitTable) {
    struct Case {
        int interval;
        int timeout;
        std::int64_t limit;
    };
    const int most = std::numeric_limits<int>::max();
    const Case cases[] = {
        {25000, 20000, 45000},
        {300, 200, 1000},  // below the floor
        {most, most, engineio::kMaxSilenceLimitMs},
        {most, 1, engineio::kMaxSilenceLimitMs},
        {3000000, 600000, 3600000},
    };
    for (const auto& c : cases) {
        engineio::OpenInfo info;
        info.ping_interval_ms = c.interval;
        info.ping_timeout_ms = c.timeout;
        EXPECT_EQ(engineio::silence_limit_ms(info), c.limit) << c.interval << " + " << c.timeout;
    }
    // What the parser accepts reaches the limit unwrapped.
    auto info = engineio::parse_open_packet(R"({"sid":"a","pingInterval":2147483647,"pingTimeout":2147483647})");
    ASSERT_TRUE(info);
    EXPECT_EQ(engineio::silence_limit_ms(*info), engineio::kMaxSilenceLimitMs);
}

TEST(SocketIOPacket, DecodeTable) {
    struct Case {
        const char* text;
        bool ok;
        socketio::PacketType type;
        const char* nsp;
        long long id;      // -1: none
        const char* data;  // nullptr: no data
        int attachments;
    };
    using T = socketio::PacketType;
    // Read each text from the left: type digit, attachment count ended by "-", namespace ended by
    // ",", id digits, then JSON. So "212["a"]" is type 2 with id 12, and "51-[...]" is type 5 with
    // one attachment. A refused row's remaining columns are fillers that are not compared.
    const Case cases[] = {
        {"0", true, T::Connect, "/", -1, nullptr, 0},
        {R"(0{"sid":"x"})", true, T::Connect, "/", -1, R"({"sid":"x"})", 0},
        {R"(4{"message":"invalid token"})", true, T::ConnectError, "/", -1, R"({"message":"invalid token"})", 0},
        {"1", true, T::Disconnect, "/", -1, nullptr, 0},
        {R"(2["a",1])", true, T::Event, "/", -1, R"(["a",1])", 0},
        {R"(212["a"])", true, T::Event, "/", 12, R"(["a"])", 0},
        {R"(2/admin,["a"])", true, T::Event, "/admin", -1, R"(["a"])", 0},
        {R"(2/admin,7["a"])", true, T::Event, "/admin", 7, R"(["a"])", 0},
        {"1/admin,", true, T::Disconnect, "/admin", -1, nullptr, 0},
        {"3[]", true, T::Ack, "/", -1, "[]", 0},
        {R"(51-["b",{"_placeholder":true,"num":0}])", true, T::BinaryEvent, "/", -1,
         R"(["b",{"_placeholder":true,"num":0}])", 1},
        {"5[]", false, T::Event, "", 0, nullptr, 0},  // binary without attachment count
        {"2[broken", false, T::Event, "", 0, nullptr, 0},
        {"", false, T::Event, "", 0, nullptr, 0},
        {"7", false, T::Event, "", 0, nullptr, 0},
        {"21234567890123456789012[]", false, T::Event, "", 0, nullptr, 0},
        {"29999999999999999999[]", false, T::Event, "", 0, nullptr, 0},  // 19 digits, past int64
        {"21234567890123456789[]", false, T::Event, "", 0, nullptr, 0},  // 19 digits
        {R"(51234567-["b"])", false, T::Event, "", 0, nullptr, 0},       // 7 digits
        {R"(599999999999-["b"])", false, T::Event, "", 0, nullptr, 0},   // 12 digits, past int
    };
    for (const auto& c : cases) {
        std::string error;
        auto p = socketio::decode_packet(c.text, &error);
        // Fatal on a mismatch, since the checks below dereference p for every accepted row.
        ASSERT_EQ(p.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(p->type, c.type) << c.text;
        EXPECT_EQ(p->nsp, c.nsp) << c.text;
        // An id is written in digits only, so -1 cannot collide with a real one.
        EXPECT_EQ(p->id.value_or(-1), c.id) << c.text;
        EXPECT_EQ(p->has_data, c.data != nullptr) << c.text;
        if (c.data) {
            EXPECT_EQ(p->data, Json::parse(c.data)) << c.text;
        }
        EXPECT_EQ(p->attachments, c.attachments) << c.text;
    }
}

// The array's first element becomes the name and the others the arguments: three elements here
// give "stream:active" and two arguments. The packet's data is moved from, so it should not be
// read after this call.
TEST(SocketIOPacket, TakeEventMovesArguments) {
    auto p = socketio::decode_packet(R"(2["stream:active",{"streamId":"s1"},2])");
    ASSERT_TRUE(p);
    auto call = socketio::take_event(*p);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "stream:active");
    ASSERT_EQ(call->args.size(), 2u);
    EXPECT_EQ(call->args[0]["streamId"], "s1");
    EXPECT_EQ(call->args[1], 2);

    // All four decode, because the packet layer asks only for valid JSON. The shape of an event, a
    // non-empty array that starts with a string, is enforced by take_event.
    for (const char* bad : {"2{}", "2[]", "2[1]", R"(2"name")"}) {
        auto q = socketio::decode_packet(bad);
        ASSERT_TRUE(q) << bad;
        EXPECT_FALSE(socketio::take_event(*q)) << bad;
    }
}

// The leading 4 is the Engine.IO message type and the next digit the Socket.IO type, so "4342[]"
// reads as message, ack, id 42, no arguments. The payload has "b" set before "a" to show that keys
// go out in insertion order, not sorted.
TEST(SocketIOPacket, Frames) {
    Json payload = Json::object();
    payload["b"] = 1;
    payload["a"] = "ñ";
    EXPECT_EQ(socketio::event_frame("/", "x:y", &payload), "42[\"x:y\",{\"b\":1,\"a\":\"ñ\"}]");
    EXPECT_EQ(socketio::event_frame("/", "request:status", nullptr), "42[\"request:status\"]");
    EXPECT_EQ(socketio::event_frame("/admin", "q\"", nullptr), "42/admin,[\"q\\\"\"]");
    EXPECT_EQ(socketio::connect_frame("/", Json{{"token", "t"}}), "40{\"token\":\"t\"}");
    // A null Json leaves the data out altogether; it is not sent as "null".
    EXPECT_EQ(socketio::connect_frame("/", Json()), "40");
    EXPECT_EQ(socketio::disconnect_frame("/"), "41");
    EXPECT_EQ(socketio::ack_frame("/", 42), "4342[]");
    // Invalid UTF-8 in a payload is replaced, not a reason to fail the send.
    Json bad = std::string("a\xff");
    // The byte 0xFF cannot occur in UTF-8; EF BF BD is U+FFFD, the replacement character.
    EXPECT_EQ(socketio::wire_json(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(SocketIOClientUrl, EngineIOUrlTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The scheme is mapped to ws or wss, with ws when there is none. The given path gives way to
    // the second argument, the fragment is dropped, and the caller's query stays in front of ours:
    // "/ws/path?x=1#frag" becomes "/socket.io/?x=1&EIO=4&transport=websocket".
    const Case cases[] = {
        {"http://h:3000", "ws://h:3000/socket.io/?EIO=4&transport=websocket"},
        {"https://h", "wss://h/socket.io/?EIO=4&transport=websocket"},
        {"wss://h:8443/ws/path?x=1#frag", "wss://h:8443/socket.io/?x=1&EIO=4&transport=websocket"},
        {"WS://h/", "ws://h/socket.io/?EIO=4&transport=websocket"},
        {"h:1", "ws://h:1/socket.io/?EIO=4&transport=websocket"},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketIOClient::engineio_url(c.in, "/socket.io/"), c.out) << c.in;
}

}  // namespace stelvane
