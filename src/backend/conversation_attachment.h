#pragma once
// The image attachment of a producer conversation message, as the pages hand
// it over (none, the JSON text of an object, or an object), checked and
// re-encoded before it goes to the backend.
#include <string>

#include "base/json.h"

namespace stelvane {

inline constexpr std::size_t MAX_CONVERSATION_ATTACHMENT_BYTES = 10485760;

struct ConversationAttachment {
    enum class Kind { none, accepted, rejected };
    Kind kind = Kind::none;
    Json attachment;        // accepted: {mimeType, data[, name]}
    std::string error_key;  // rejected: the text key of the reason
};

// Never throws for any value.
ConversationAttachment normalize_conversation_attachment(const Json& attachment);

}  // namespace stelvane
