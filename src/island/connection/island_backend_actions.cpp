/*
 * Forwards conversation, card and interview calls to a SimpleWebSocketClient supplied by the
 * caller. Conversation calls go to the client directly, the others to parts reached through its
 * core, and boolean results come back unchanged.
 */
#include "island/connection/island_backend_actions.h"

#include "backend/simple_websocket_client.h"
#include "base/json.h"

namespace stelvane {

bool IslandBackendActions::send_conversation_message(SimpleWebSocketClient& client, const std::string& text,
                                                     const std::optional<std::string>& attachment_json) {
    // The attachment text is wrapped as a JSON string, not parsed, and a missing attachment
    // becomes JSON null; an empty string stays distinct from that.
    return client.send_conversation_message(Json(text), attachment_json ? Json(*attachment_json) : Json());
}

bool IslandBackendActions::send_conversation_approval(SimpleWebSocketClient& client, const std::string& approval_id,
                                                      bool approved, bool remember_for_action) {
    return client.send_conversation_approval(Json(approval_id), approved, remember_for_action);
}

bool IslandBackendActions::request_conversation_commands(SimpleWebSocketClient& client) {
    return client.request_conversation_commands();
}

bool IslandBackendActions::request_conversation_history(SimpleWebSocketClient& client) {
    return client.request_conversation_history();
}

void IslandBackendActions::acknowledge_current_marquee_nba(SimpleWebSocketClient& client) {
    client.core().cards().acknowledge_current_marquee_nba();
}

bool IslandBackendActions::_start_interview_wizard(SimpleWebSocketClient& client, const std::string& entry_point) {
    return client.core().interview()._start_interview_wizard(entry_point);
}

}  // namespace stelvane
