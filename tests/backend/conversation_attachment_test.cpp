// The image attachment of a producer message: what counts as none, what is
// refused with which text key, and what is sent (re-encoded) when accepted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/conversation_attachment.h"
#include "base/base64.h"

namespace stelvane {

namespace {

using Kind = ConversationAttachment::Kind;

// Only the kind is checked for every row. The attachment is compared just for accepted rows and
// the error key just for rejected ones, so a row of kind none leaves both empty.
struct Case {
    const char* label;
    Json given;
    Kind kind;
    Json attachment;        // accepted
    std::string error_key;  // rejected
};

// Assigning field by field gives an object whatever the number of fields, where a nested brace
// list of strings could be read as something else. A repeated name would keep its last value.
Json object(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json o = Json::object();
    for (const auto& f : fields) o[f.first] = f.second;
    return o;
}

}  // namespace

// The rows also fix the order of the checks. Blank data counts as no attachment even beside a type
// that would be refused, and the svg row carries valid base64, so its refusal can come only from
// the type.
TEST(ConversationAttachment, NoneRefusedOrAcceptedAsThePagesGiveIt) {
    // The accepted rows hold a few bytes at most, so acceptance rests on the type and the
    // encoding, not on a complete image. In the last row "QR==" decodes to the single byte 65: R
    // is 17, whose top two bits complete the byte and whose low four bits are loose. Encoding that
    // byte again gives "QQ==", which is what must be sent.
    const std::vector<Case> cases = {
        {"null", Json(), Kind::none, {}, ""},
        {"empty text", "", Kind::none, {}, ""},
        {"blank text", "  \n ", Kind::none, {}, ""},
        {"empty object", Json::object(), Kind::none, {}, ""},
        {"text of an empty object", "{}", Kind::none, {}, ""},
        {"object without data", object({{"mimeType", "image/png"}, {"name", "a.png"}}), Kind::none, {}, ""},
        {"blank data before a bad type", object({{"mimeType", "text/plain"}, {"data", "  "}}), Kind::none, {}, ""},
        {"text that is no JSON", "{not json", Kind::rejected, {}, "error.attachment_invalid"},
        {"text of a list", "[1, 2]", Kind::rejected, {}, "error.attachment_invalid"},
        {"text of a number", "5", Kind::rejected, {}, "error.attachment_invalid"},
        {"a number", 5, Kind::rejected, {}, "error.attachment_invalid"},
        {"svg", object({{"mimeType", "image/svg+xml"}, {"data", "QUJD"}}), Kind::rejected, {}, "error.attachment_type"},
        {"no type", object({{"data", "QUJD"}}), Kind::rejected, {}, "error.attachment_type"},
        {"line break in data",
         object({{"mimeType", "image/png"}, {"data", "QUJD\nRA=="}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"URL-safe minus",
         object({{"mimeType", "image/png"}, {"data", "QU-D"}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"missing padding",
         object({{"mimeType", "image/png"}, {"data", "QQ"}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"three padding characters",
         object({{"mimeType", "image/png"}, {"data", "Q==="}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"padding inside",
         object({{"mimeType", "image/png"}, {"data", "QQ==QUJD"}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"data URL without a comma",
         object({{"mimeType", "image/png"}, {"data", "data:image/png;base64"}}),
         Kind::rejected,
         {},
         "error.attachment_unreadable"},
        {"PNG data URL in both fields",
         object({{"mimeType", "data:image/png;base64"}, {"data", "data:image/png;base64,iVBORw0KGgo="}}),
         Kind::accepted, object({{"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}), ""},
        {"type in capitals, name trimmed",
         object({{"mimeType", " IMAGE/JPEG "}, {"data", "/9j/4A=="}, {"name", "  foto ñ.jpg "}}), Kind::accepted,
         object({{"mimeType", "image/jpeg"}, {"data", "/9j/4A=="}, {"name", "foto ñ.jpg"}}), ""},
        {"JSON text, blank name left out", R"({"mimeType": "image/webp", "data": "UklGRg==", "name": "   "})",
         Kind::accepted, object({{"mimeType", "image/webp"}, {"data", "UklGRg=="}}), ""},
        // Loose trailing bits decode like Python's decoder; the sent text is re-encoded.
        {"re-encoded", object({{"mimeType", "image/gif"}, {"data", "QR=="}}), Kind::accepted,
         object({{"mimeType", "image/gif"}, {"data", "QQ=="}}), ""},
    };
    for (const Case& c : cases) {
        // The value goes in as the page would give it, so objects, JSON text, bare numbers and
        // null all take the same entry point.
        const ConversationAttachment r = normalize_conversation_attachment(c.given);
        EXPECT_EQ(r.kind, c.kind) << c.label;
        if (c.kind == Kind::accepted) {
            // Comparing the dumped text covers the whole object, so a blank name that was kept as
            // an empty field would fail here as well as a wrong value.
            EXPECT_EQ(r.attachment.dump(), c.attachment.dump()) << c.label;
        }
        if (c.kind == Kind::rejected) {
            EXPECT_EQ(r.error_key, c.error_key) << c.label;
        }
    }
}

// Tests both sides of the bound: exactly the limit is accepted, one byte more is refused.
TEST(ConversationAttachment, TheSizeBoundIsExactAndCheckedBeforeDecoding) {
    // The limit counts decoded bytes, not base64 characters, so the text handed over is about a
    // third longer than this string.
    const std::string limit(MAX_CONVERSATION_ATTACHMENT_BYTES, '\x89');
    const ConversationAttachment at_limit =
        normalize_conversation_attachment(object({{"mimeType", "image/png"}, {"data", base64_encode(limit)}}));
    // Stops the test on a refusal, because the next line reads the data field and dereferences the
    // decoder's result.
    ASSERT_EQ(at_limit.kind, Kind::accepted);
    EXPECT_EQ(base64_decode_strict(at_limit.attachment["data"].get<std::string>())->size(), limit.size());

    // One byte more encodes to the same length with one "=" less.
    const std::string over = limit + "x";
    // Shows that the encoded length alone cannot separate the two inputs. Four bytes and five
    // bytes, for example, both take eight characters, with "==" and "=" at the end.
    EXPECT_EQ(base64_encode(over).size(), base64_encode(limit).size());
    // This text is valid base64 of an allowed type, so the size is the only ground left for
    // refusing it.
    EXPECT_EQ(
        normalize_conversation_attachment(object({{"mimeType", "image/png"}, {"data", base64_encode(over)}})).error_key,
        "error.attachment_too_large");
    // Far too long is refused on its length alone, even when it is no base64 at all.
    EXPECT_EQ(normalize_conversation_attachment(
                  object({{"mimeType", "image/png"}, {"data", std::string(20 * 1024 * 1024, '-')}}))
                  .error_key,
              "error.attachment_too_large");
}

}  // namespace stelvane
