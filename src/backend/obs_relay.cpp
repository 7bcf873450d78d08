/*
 * Turns one tool call into one OBS request, and a failure to connect or send into a failure
 * outcome. _execute_obs_request checks the settings, settles the request type and data, gets a
 * connection from _get_obs_client and sends over it. The connection cache in BackendHandlerState
 * is shared by concurrent requests and update_obs_settings, so it is read and changed only inside
 * update_obs_cache callbacks. It can change between two callbacks, which is why _get_obs_client
 * compares the key again after connecting and forget compares the client pointer.
 */
#include "backend/obs_relay.h"

#include "app/modules/obs_client.h"
#include "backend/backend_handler_state.h"
#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

constexpr const char* kDisabled = "OBS WebSocket no está habilitado en este cliente.";

// A pushed value as text; a null counts as missing, so it takes the default.
std::string text_of(const Json& value, const std::string& fallback) {
    if (value.is_null()) return fallback;
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

// The order matters: _get_obs_client reads host, port and password back as elements 0, 1 and 2.
// `enabled` stays out, so switching the tool off and on with the same three values keeps the
// cached connection.
Json connection_key(const Json& settings) {
    return Json::array(
        {settings.value("host", "localhost"), settings.value("port", 4455), settings.value("password", "")});
}

bool same_connection(const Json& a, const Json& b) {
    return a.value("host", "") == b.value("host", "") && a.value("port", 0) == b.value("port", 0) &&
           a.value("password", "") == b.value("password", "");
}

void disconnect_quietly(const std::shared_ptr<ObsClient>& client) {
    if (client) client->disconnect();
}

// Empties the cache; gives back the client it held.
std::shared_ptr<ObsClient> take_cached(BackendHandlerState& state) {
    // The client is moved out so that the caller can close it after the callback has returned.
    return state.update_obs_cache([](BackendHandlerState::ObsConnectionCache& cache) {
        auto client = std::move(cache.client);
        cache = {};
        return client;
    });
}

// Empties the cache only while it still holds `client` (another request may
// already have replaced it).
void forget(BackendHandlerState& state, const std::shared_ptr<ObsClient>& client) {
    // Pointer identity decides, not the key: a replacement for the same host, port and password is
    // a different client and stays cached. A null `client` empties the cache unconditionally.
    state.update_obs_cache([&](BackendHandlerState::ObsConnectionCache& cache) {
        if (!client || cache.client == client) cache = {};
    });
}

}  // namespace

// Starts from a full default record, so later readers find all four keys whatever was pushed. A
// missing key reaches the converters as null, just like an explicit null: {"port": 0, "host": ""}
// comes out as disabled, localhost, 4455 and an empty password.
Json _normalize_obs_settings(const Json& value) {
    Json record = {{"enabled", false}, {"host", "localhost"}, {"port", 4455}, {"password", ""}};
    if (!value.is_object()) return record;
    const auto get = [&](const char* key) {
        const auto it = value.find(key);
        return it == value.end() ? Json() : *it;
    };
    std::int64_t port = 4455;
    if (value.contains("port")) {
        // Only a converted value above 0 is taken: 4460 stays, while -1 or a value py_int cannot
        // convert gives 4455.
        const auto converted = py_int(get("port"));
        port = converted && *converted > 0 ? *converted : 4455;
    }
    const std::string host = text_of(get("host"), "localhost");
    record["enabled"] = py_truthy(get("enabled"));
    record["host"] = host.empty() ? "localhost" : host;
    record["port"] = port;
    record["password"] = text_of(get("password"), "");
    return record;
}

// The old client is taken out before the new record is stored. If a request still caches a
// connection for the old settings in between, its key no longer matches and the next
// _get_obs_client call closes it as stale.
void update_obs_settings(BackendHandlerState& state, const Json& value) {
    Json next = _normalize_obs_settings(value);
    if (!same_connection(next, state.obs_settings())) disconnect_quietly(take_cached(state));
    state.set_obs_settings(std::move(next));
}

std::shared_ptr<ObsClient> _get_obs_client(BackendHandlerState& state, const ObsRelayOptions& options) {
    const Json settings = state.obs_settings();
    const Json key = connection_key(settings);
    std::shared_ptr<ObsClient> stale;
    // A key mismatch moves the old client into `stale` and empties the cache in the same step, so
    // at most one of `cached` and `stale` is set afterwards. An empty cache leaves both null.
    auto cached = state.update_obs_cache([&](BackendHandlerState::ObsConnectionCache& cache) {
        if (cache.client && cache.params == key) return cache.client;
        stale = std::move(cache.client);
        cache = {};
        return std::shared_ptr<ObsClient>();
    });
    // A connection OBS has ended since (OBS quit or restarted) is replaced
    // rather than failing the request that finds it.
    if (cached && cached->alive()) return cached;
    if (cached) forget(state, cached);
    disconnect_quietly(stale);

    const std::string host = key[0].get<std::string>();
    const int port = static_cast<int>(key[1].get<std::int64_t>());
    print_line("[CLIENT_TOOL] 🔌 Conectando a OBS WebSocket en " + host + ":" + std::to_string(port));
    auto fresh = options.open ? options.open(host, port, key[2].get<std::string>(), options.timeout_ms)
                              : ObsClient::open(host, port, key[2].get<std::string>(), options.timeout_ms);
    // Two requests may have connected at once: the first one stored is kept.
    std::shared_ptr<ObsClient> loser;
    // The cache may have been filled while this thread was connecting, so the key is tested again.
    // If A and B both connect to localhost:4455 and A stores first, B's own client becomes the
    // loser and B returns A's. If the cache holds a client for other settings, that one is the
    // loser instead.
    auto kept = state.update_obs_cache([&](BackendHandlerState::ObsConnectionCache& cache) {
        if (cache.client && cache.params == key) {
            loser = fresh;
            return cache.client;
        }
        loser = std::move(cache.client);
        cache.client = fresh;
        cache.params = key;
        return fresh;
    });
    disconnect_quietly(loser);
    return kept;
}

std::string redacted_request_data(const Json& data) {
    Json shown = Json::object();
    if (data.is_object())
        for (auto it = data.begin(); it != data.end(); ++it) shown[it.key()] = "***";
    return py_repr(shown);
}

ToolOutcome _execute_obs_request(BackendHandlerState& state, const ObsRelayOptions& options,
                                 const std::string& /*request_id*/, const std::string& action, const Json& params) {
    if (!py_truthy(state.obs_settings().value("enabled", false))) {
        print_line("[CLIENT_TOOL] ⚠️ OBS WebSocket no está habilitado");
        return ToolOutcome::failure(kDisabled, "OBS_DISABLED");
    }
    const std::string request_type = !action.empty() ? action : tool_field_text(params, "request_type");
    if (request_type.empty()) return ToolOutcome::failure("obs: falta request_type.", "OBS_MISSING_REQUEST_TYPE");

    Json request_data = Json::object();
    if (auto it = params.find("request_data"); it != params.end() && it->is_object()) {
        request_data = *it;
    } else {
        // Without a nested object the parameters themselves are the data: {"request_type":
        // "SetCurrentProgramScene", "sceneName": "Main"} sends only {"sceneName": "Main"}, as the
        // type travels separately.
        for (auto p = params.begin(); p != params.end(); ++p)
            if (p.key() != "request_type") request_data[p.key()] = p.value();
    }

    std::shared_ptr<ObsClient> client;
    try {
        client = _get_obs_client(state, options);
    } catch (...) {
        const std::string why = current_exception_message();
        const Json settings = state.obs_settings();
        const std::string host = settings.value("host", "localhost");
        const std::string port = std::to_string(settings.value("port", 4455));
        log_error("[CLIENT_TOOL] No se pudo conectar a OBS en %s:%s — %s", {host, port, why});
        take_cached(state);
        return ToolOutcome::failure("No se pudo conectar a OBS en " + host + ":" + port + ": " + why,
                                    "OBS_CONNECTION_ERROR");
    }

    try {
        print_line("[CLIENT_TOOL] 🎬 Ejecutando obs." + request_type + " (data=" + redacted_request_data(request_data) +
                   ")");
        Json response = client->send(request_type, request_data);
        print_line("[CLIENT_TOOL] ✅ obs." + request_type + " completado");
        Json result = Json::object();
        result["requestType"] = request_type;
        result["responseData"] = std::move(response);
        return ToolOutcome::ok(std::move(result));
    } catch (...) {
        const std::string why = current_exception_message();
        log_exception("[CLIENT_TOOL] obs.%s error: %s", {request_type, why});
        // The next request opens a new connection.
        forget(state, client);
        return ToolOutcome::failure("obs." + request_type + " falló: " + why, "OBS_REQUEST_ERROR");
    }
}

}  // namespace stelvane
