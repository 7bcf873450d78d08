#pragma once
// The island bridge's conversation, card and interview operations, carried
// out by the overlay's backend client. The overlay calls these only while it
// has a client.
#include "island/overlay_subsystems.h"

namespace stelvane {

class IslandBackendActions : public OverlayBackendActions {
public:
    bool send_conversation_message(TransparentOverlay& overlay, const std::string& text,
                                   const std::optional<std::string>& attachment_json) override;
    bool send_conversation_approval(TransparentOverlay& overlay, const std::string& approval_id, bool approved,
                                    bool remember_for_action) override;
    bool request_conversation_commands(TransparentOverlay& overlay) override;
    bool request_conversation_history(TransparentOverlay& overlay) override;
    void acknowledge_current_marquee_nba(TransparentOverlay& overlay) override;
    bool _start_interview_wizard(TransparentOverlay& overlay, const std::string& entry_point) override;
};

}  // namespace stelvane
