#pragma once
// The backend client's operations the island's bridge relays to (conversation,
// cards, interview). The callers hold the client the operation goes to.
#include <optional>
#include <string>

namespace stelvane {

class SimpleWebSocketClient;

class OverlayBackendActions {
public:
    virtual ~OverlayBackendActions() = default;
    virtual bool send_conversation_message(SimpleWebSocketClient& client, const std::string& text,
                                           const std::optional<std::string>& attachment_json) = 0;
    virtual bool send_conversation_approval(SimpleWebSocketClient& client, const std::string& approval_id,
                                            bool approved, bool remember_for_action) = 0;
    virtual bool request_conversation_commands(SimpleWebSocketClient& client) = 0;
    virtual bool request_conversation_history(SimpleWebSocketClient& client) = 0;
    virtual void acknowledge_current_marquee_nba(SimpleWebSocketClient& client) = 0;
    virtual bool _start_interview_wizard(SimpleWebSocketClient& client, const std::string& entry_point) = 0;
};

}  // namespace stelvane
