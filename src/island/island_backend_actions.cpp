/*
 * Passes each operation on to the overlay's client, which is fetched anew on every call and never
 * stored, so a replaced client is picked up by the next one. Operations with a result return false
 * when there is no client and otherwise the client's own answer.
 */
#include "island/island_backend_actions.h"

#include "backend/simple_websocket_client.h"
#include "base/json.h"
#include "island/transparent_overlay.h"

namespace stelvane {

// The attachment text is wrapped as a value, not parsed here. No attachment is passed as a default
// Json, which keeps it distinct from an attachment whose text is empty.
bool IslandBackendActions::send_conversation_message(TransparentOverlay& overlay, const std::string& text,
                                                     const std::optional<std::string>& attachment_json) {
    SimpleWebSocketClient* client = overlay.ws_client();
    if (!client) return false;
    return client->send_conversation_message(Json(text), attachment_json ? Json(*attachment_json) : Json());
}

bool IslandBackendActions::send_conversation_approval(TransparentOverlay& overlay, const std::string& approval_id,
                                                      bool approved, bool remember_for_action) {
    SimpleWebSocketClient* client = overlay.ws_client();
    return client && client->send_conversation_approval(Json(approval_id), approved, remember_for_action);
}

bool IslandBackendActions::request_conversation_commands(TransparentOverlay& overlay) {
    SimpleWebSocketClient* client = overlay.ws_client();
    return client && client->request_conversation_commands();
}

bool IslandBackendActions::request_conversation_history(TransparentOverlay& overlay) {
    SimpleWebSocketClient* client = overlay.ws_client();
    return client && client->request_conversation_history();
}

// Has no result, so a caller cannot tell that nothing happened for want of a client.
void IslandBackendActions::acknowledge_current_marquee_nba(TransparentOverlay& overlay) {
    if (SimpleWebSocketClient* client = overlay.ws_client()) client->core().cards().acknowledge_current_marquee_nba();
}

bool IslandBackendActions::_start_interview_wizard(TransparentOverlay& overlay, const std::string& entry_point) {
    SimpleWebSocketClient* client = overlay.ws_client();
    return client && client->core().interview()._start_interview_wizard(entry_point);
}

}  // namespace stelvane
