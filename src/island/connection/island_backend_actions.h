/*
 * Declares the concrete form of the OverlayBackendActions interface, so the bridge can be given
 * the operations without the class that performs them. It adds no state and stores no client: each
 * call works on the SimpleWebSocketClient passed by reference, so the caller must have one at hand
 * before it calls.
 */
#pragma once
// The island bridge's conversation, card and interview operations, carried
// out by the overlay's backend client.
#include "island/connection/overlay_backend_actions.h"

namespace stelvane {

class IslandBackendActions : public OverlayBackendActions {
public:
    bool send_conversation_message(SimpleWebSocketClient& client, const std::string& text,
                                   const std::optional<std::string>& attachment_json) override;
    bool send_conversation_approval(SimpleWebSocketClient& client, const std::string& approval_id, bool approved,
                                    bool remember_for_action) override;
    bool request_conversation_commands(SimpleWebSocketClient& client) override;
    bool request_conversation_history(SimpleWebSocketClient& client) override;
    void acknowledge_current_marquee_nba(SimpleWebSocketClient& client) override;
    bool _start_interview_wizard(SimpleWebSocketClient& client, const std::string& entry_point) override;
};

}  // namespace stelvane
