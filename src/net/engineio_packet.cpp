/*
 * Turns WebSocket text frames into typed packets and back, and reads the server's handshake into
 * the heartbeat figures. A received frame goes through decode_packet; the data of an open packet
 * is what parse_open_packet reads, and the OpenInfo it returns is what silence_limit_ms takes. No
 * state is kept between calls.
 */
#include "net/engineio_packet.h"

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane::engineio {

std::optional<Packet> decode_packet(std::string_view frame) {
    // This check makes the cast below sound, since '0' to '6' are exactly the PacketType values.
    // "4hi" gives Message with "hi"; a lone "2" gives Ping with empty data.
    if (frame.empty() || frame[0] < '0' || frame[0] > '6') return std::nullopt;
    return Packet{static_cast<PacketType>(frame[0]), frame.substr(1)};
}

std::string encode_packet(PacketType type, std::string_view data) {
    std::string out;
    out.reserve(1 + data.size());
    out.push_back(static_cast<char>(type));
    out.append(data);
    return out;
}

namespace {

// A positive integer member, or the fallback when absent; false when present but not usable.
template <class T>
bool read_positive(const Json& object, const char* key, T& target) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_number_integer() && !it->is_number_unsigned()) return false;
    // An unsigned value above the signed range turns negative here, so the test below refuses it
    // along with zero and whatever T cannot hold.
    const auto value = it->get<std::int64_t>();
    if (value <= 0 || value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return false;
    target = static_cast<T>(value);
    return true;
}

}  // namespace

std::optional<OpenInfo> parse_open_packet(std::string_view data, std::string* error) {
    const Json parsed = py_loads(data);
    auto fail = [error](const char* why) -> std::optional<OpenInfo> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (parsed.is_discarded() || !parsed.is_object()) return fail("open packet is not a JSON object");
    auto sid = parsed.find("sid");
    if (sid == parsed.end() || !sid->is_string() || sid->get_ref<const std::string&>().empty())
        return fail("open packet has no sid");
    OpenInfo info;
    info.sid = sid->get<std::string>();
    if (!read_positive(parsed, "pingInterval", info.ping_interval_ms) ||
        !read_positive(parsed, "pingTimeout", info.ping_timeout_ms) ||
        !read_positive(parsed, "maxPayload", info.max_payload))
        return fail("open packet has an invalid ping or payload setting");
    return info;
}

std::int64_t silence_limit_ms(const OpenInfo& info) {
    // Each part may be as large as INT_MAX: their sum does not fit an int.
    const std::int64_t sum = static_cast<std::int64_t>(info.ping_interval_ms) + info.ping_timeout_ms;
    // The defaults give 25000 + 20000 = 45000 ms, which is within the limits; 300 + 200 would be
    // raised to 1000.
    return std::clamp(sum, kMinSilenceLimitMs, kMaxSilenceLimitMs);
}

}  // namespace stelvane::engineio
