/*
 * Checks an image attachment in stages and returns none, accepted or rejected with a text key.
 * JSON text is parsed first, data URL headers are then stripped from the type and the data, and
 * the cheap checks on type and length come before any decoding. Only bytes that decode strictly
 * and fit the limit are encoded again for the result.
 */
#include "backend/conversation_attachment.h"

#include <array>

#include "backend/payload_text.h"
#include "base/base64.h"
#include "base/py_json.h"
#include "base/text.h"

namespace stelvane {

namespace {

constexpr std::array<const char*, 4> kImageTypes = {"image/png", "image/jpeg", "image/webp", "image/gif"};

// The longest text that can still decode to the limit: anything longer is
// refused before a single character of it is looked at.
constexpr std::size_t kMaxEncodedLength = (MAX_CONVERSATION_ATTACHMENT_BYTES + 2) / 3 * 4;

ConversationAttachment rejected(const char* key) {
    ConversationAttachment r;
    r.kind = ConversationAttachment::Kind::rejected;
    r.error_key = key;
    return r;
}

bool is_image_type(const std::string& type) {
    for (const char* t : kImageTypes)
        if (type == t) return true;
    return false;
}

// "data:image/png;base64" -> "image/png".
std::string bare_type(std::string type) {
    type = type.substr(0, type.find(';'));
    // Each search starts again from the beginning, so repeated prefixes, and one formed by a
    // removal, go as well: "data:data:image/png" ends as "image/png".
    for (std::size_t at = type.find("data:"); at != std::string::npos; at = type.find("data:")) type.erase(at, 5);
    return py_strip(type);
}

}  // namespace

ConversationAttachment normalize_conversation_attachment(const Json& given) {
    if (given.is_null() || (given.is_string() && given.get_ref<const std::string&>().empty()) ||
        (given.is_object() && given.empty()))
        return {};
    Json value = given;
    if (given.is_string()) {
        const std::string text = py_strip(given.get_ref<const std::string&>());
        if (text.empty()) return {};
        // The text may be valid JSON and still not an object, such as "[1]"; the object check
        // below rejects it.
        value = py_loads(text);
        if (value.is_discarded()) return rejected("error.attachment_invalid");
    }
    if (!value.is_object()) return rejected("error.attachment_invalid");

    std::string mime_type = unicode_lower(trimmed_text(value.value("mimeType", Json())));
    std::string data = trimmed_text(value.value("data", Json()));
    const std::string name = trimmed_text(value.value("name", Json()));
    // An object without data is no attachment at all, whatever else it holds.
    if (data.empty()) return {};
    if (mime_type.rfind("data:", 0) == 0) mime_type = bare_type(mime_type);
    if (data.rfind("data:", 0) == 0) {
        // Without a comma the header stays, and the decoder refuses it.
        const std::size_t comma = data.find(',');
        // Only the payload after the comma is kept. The type named in this header is not
        // consulted: the mimeType field alone decides.
        if (comma != std::string::npos) data = data.substr(comma + 1);
    }
    if (!is_image_type(mime_type)) return rejected("error.attachment_type");
    // For the limit of 10485760 bytes the longest text is (10485760 + 2) / 3 * 4 = 13981016
    // characters. Without padding that many characters decode to 10485762 bytes, two over the
    // limit, so the exact size is still checked below.
    if (data.size() > kMaxEncodedLength) return rejected("error.attachment_too_large");
    // The size is worked out before decoding, so that an oversized attachment is refused without
    // its bytes being produced.
    const std::optional<std::size_t> size = base64_decoded_size(data);
    if (!size) return rejected("error.attachment_unreadable");
    if (*size > MAX_CONVERSATION_ATTACHMENT_BYTES) return rejected("error.attachment_too_large");
    const std::optional<std::string> bytes = base64_decode_strict(data);
    if (!bytes) return rejected("error.attachment_unreadable");

    ConversationAttachment accepted;
    accepted.kind = ConversationAttachment::Kind::accepted;
    accepted.attachment = Json::object();
    accepted.attachment["mimeType"] = mime_type;
    // Encoding the decoded bytes again makes the text sent on match exactly what was checked.
    accepted.attachment["data"] = base64_encode(*bytes);
    if (!name.empty()) accepted.attachment["name"] = name;
    return accepted;
}

}  // namespace stelvane
