#pragma once
// The producer conversation as the backend client carries it: the
// composer's messages with their image attachment, approval answers, history
// and command requests, the relay of the nine conversation events to the
// island and then the chat widget, and the session kept per stream.
//
// Sends run on the UI thread (the pages' relays) or on the handler thread
// (status, connect); the event handler runs on the handler thread. Nothing
// here holds a lock across an emit.
#include <optional>
#include <string>

#include "backend/conversation_session_store.h"
#include "base/json.h"

namespace stelvane {

class BackendClientCore;

class BackendConversation final {
public:
    static constexpr int HISTORY_LIMIT = 40;

    explicit BackendConversation(BackendClientCore& core);
    BackendConversation(const BackendConversation&) = delete;
    BackendConversation& operator=(const BackendConversation&) = delete;

    // text: any value (none is empty). attachment: none, JSON text or an object.
    bool send_conversation_message(const Json& text, const Json& attachment = Json());
    bool send_conversation_approval(const Json& approval_id, bool approved, bool remember_for_action = false);
    bool request_conversation_history();
    bool request_conversation_commands();

    void _on_conversation_event(const std::string& event, const Json& data);

    // Attachment normalisation with its island error: the object, null (no
    // attachment) or false (rejected, the error already pushed).
    Json _normalize_conversation_attachment(const Json& attachment);

    void _restore_conversation_session_id(const std::optional<std::string>& stream_id = std::nullopt);
    void _persist_conversation_session_id(const Json& session_id, const Json& stream_id = Json());
    void _reset_conversation_chat_for_stream(const std::optional<std::string>& stream_id);

    ConversationSessionStore& store() { return store_; }

private:
    bool online() const;
    std::string current_stream_text() const;
    void push_island_error(const std::string& code, const std::string& message);

    BackendClientCore& core_;
    ConversationSessionStore store_;
};

}  // namespace stelvane
