/*
 * Decides from stored flags and error texts whether the client may reconnect by itself.
 * Disconnects ask for a verdict on one loss, while failed first connects switch retries on.
 */
#include "backend/backend_connection_state.h"

#include <utility>

#include "base/log.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

BackendConnectionState::BackendConnectionState(std::optional<std::string> jwt_token, std::string host)
    : jwt_token_(std::move(jwt_token)), host_(std::move(host)) {}

bool BackendConnectionState::has_token() const {
    const auto token = jwt_token_.get();
    return token && !token->empty();
}

// Most markers may sit in the reason or in the last error, but "io server disconnect" counts only
// in the reason. A blank reason is transient only after an earlier connection.
bool BackendConnectionState::_should_auto_reconnect(const std::optional<std::string>& reason) const {
    const std::string reason_text = unicode_lower(reason.value_or(""));
    const std::string error = unicode_lower(last_error_message_.get().value_or(""));
    const std::string combined = reason_text + " " + error;
    auto has = [&](const char* marker) { return combined.find(marker) != std::string::npos; };
    if (has("reset by peer") || has("connection reset by peer")) return true;
    if (has("transport error") || has("transport close")) return true;
    if (has("ping timeout")) return true;
    if (reason_text.find("io server disconnect") != std::string::npos) return true;
    return py_strip(reason_text).empty() && has_connected_once_;
}

// Does nothing once a connection has succeeded or the session is invalid, and logs only when the
// switch goes from off to on.
void BackendConnectionState::_enable_startup_autoreconnect(const std::string& reason) {
    if (has_connected_once_ || session_invalidated_flag_) return;
    if (!auto_reconnect_allowed_)
        log_info("[WS_CLIENT] Habilitando reconexión automática de arranque: %s", {Json(reason)});
    auto_reconnect_allowed_ = true;
}

void BackendConnectionState::reset_reconnection_attempts() {
    reconnect_attempts_ = 0;
    last_error_message_.set(std::nullopt);
    print_line("[WS_CLIENT] 🔄 Intentos de reconexión reiniciados");
}

}  // namespace stelvane
