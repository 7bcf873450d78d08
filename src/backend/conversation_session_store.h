#pragma once
// conversation_sessions.json: which conversation session the backend opened
// for each stream, {"byStream": {stream id: session id}}, so a conversation
// continues across reconnects and restarts.
//
// Every load-modify-save runs under one process-wide lock, so two persists
// from different threads (or clients) each keep the other's entry, and the
// file is replaced atomically. A file that cannot be read as a store is
// moved aside before a new one is written, never silently overwritten.
#include <optional>
#include <string>

#include "base/json.h"

namespace stelvane {

class ConversationSessionStore final {
public:
    explicit ConversationSessionStore(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Always {"byStream": object}; a missing or unreadable file gives an empty one.
    Json _load_conversation_session_store() const;
    // Writes the whole store; failures are logged, never reported.
    void _save_conversation_session_store(const Json& store) const;

    // The trimmed session id kept for the stream, none when there is none.
    std::optional<std::string> session_for(const std::string& stream_id) const;
    // Sets byStream[stream id] and rewrites the file, also when unchanged.
    void persist(const std::string& stream_id, const std::string& session_id) const;

private:
    // unusable: the file exists but holds no store (unreadable, bad JSON, wrong shape).
    Json load_unlocked(bool* unusable) const;
    void save_unlocked(const Json& store) const;
    void move_aside_unlocked() const;

    const std::string path_;
};

}  // namespace stelvane
