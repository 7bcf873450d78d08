#pragma once
// The tool `obs`: one OBS WebSocket 5 request per tool request, relayed over
// one cached connection that is opened on first use and reused while the
// connection settings (host, port, password) stay the same. Also the OBS
// settings record the backend pushes with the streamer's preferences.
//
// Threads: _execute_obs_request runs on a tool request's worker thread (several
// at once); update_obs_settings on the receive thread. The cache is swapped
// whole under its lock; connecting and closing happen outside it.
#include <functional>
#include <memory>
#include <string>

#include "backend/tool_result.h"
#include "base/json.h"

namespace stelvane {

class BackendHandlerState;
class ObsClient;

struct ObsRelayOptions {
    int timeout_ms = 10000;
    // Opens and identifies a connection; throws with the failure's text. Empty: ObsClient::open.
    std::function<std::shared_ptr<ObsClient>(const std::string& host, int port, const std::string& password,
                                             int timeout_ms)>
        open;
};

// {enabled, host, port, password} from any value; never fails.
Json _normalize_obs_settings(const Json& value);

// Applies a pushed settings value (or none); a new host, port or password
// closes the cached connection.
void update_obs_settings(BackendHandlerState& state, const Json& value);

// The open connection for the current settings, opening one when needed. Throws.
std::shared_ptr<ObsClient> _get_obs_client(BackendHandlerState& state, const ObsRelayOptions& options = {});

// One relayed request; always exactly one answer.
ToolOutcome _execute_obs_request(BackendHandlerState& state, const ObsRelayOptions& options,
                                 const std::string& request_id, const std::string& action, const Json& params);

// The request data as the console shows it: the keys only, every value hidden
// (request data may carry stream keys and passwords).
std::string redacted_request_data(const Json& data);

}  // namespace stelvane
