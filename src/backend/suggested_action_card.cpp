/*
 * Turns a suggested-action payload into an ordered list of named pushes for the island, together
 * with the values that describe the card. present_nba_card finds the card object, reads its fields
 * as text and takes the first route that fits: viewer detail, blank, or a compact push followed by
 * a jackpot, category suggestion or marquee. The display time is worked out once from the message
 * and goes both into the result and into the push, so the two agree. A community card that names a
 * viewer is settled first and can therefore be shown without a message.
 */
#include "backend/suggested_action_card.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "backend/event_fields.h"
#include "backend/iso_time_text.h"
#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

std::string trimmed(const Json& value) {
    return py_strip(event_text(value));
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed: toupper is undefined for the negative values that bytes
    // of accented letters can have as plain char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A whole-number field: 0 for a missing, null or zero value; a value that is
// not a number fails the display.
long long whole(const Json& value, const char* name) {
    if (!py_truthy(value)) return 0;
    if (auto n = py_int(value)) return *n;
    throw std::invalid_argument(std::string("invalid literal for int() in ") + name + ": " + py_repr(value));
}

// The progress percentage a stage stands for when the card gives none. The names are compared in
// upper case, so the caller converts first; an unknown or empty stage gives 0.
long long funnel_tier(const std::string& stage) {
    if (stage == "VIEWER") return 25;
    if (stage == "FOLLOWER") return 30;
    if (stage == "CHATTER") return 50;
    if (stage == "DONOR") return 75;
    if (stage == "SUBSCRIBER") return 100;
    return 0;
}

Json first_truthy(const Json& a, const Json& b) {
    // Falls back on any value that is not truthy, such as null or zero, and not only on a missing
    // key.
    return py_truthy(a) ? a : b;
}

Json viewer_detail(const Json& community, const std::string& viewer, const std::string& message, double duration) {
    const std::string stage = upper(trimmed(event_field(community, "funnelStage")));
    std::string status =
        trimmed(first_truthy(event_field(community, "viewerStatus"), event_field(community, "subscriptionStatus")));
    // Without a status text the stage picks the wording, so the detail never shows an empty
    // status.
    if (status.empty())
        status = stage == "SUBSCRIBER" ? "ya está suscripto; reforzá retención" : "está cerca de suscribirse";
    long long progress = funnel_tier(stage);
    const Json& given = event_field(community, "viewerProgressPercentage");
    // A given percentage replaces the stage's own only when it is truthy and converts to a number:
    // a FOLLOWER with 42 shows 42, one with 0 stays at 30. Unlike the fields read through whole, a
    // value that does not convert is passed over and does not fail the card.
    if (py_truthy(given)) {
        if (auto n = py_int(given)) progress = *n;
    }
    Json out = Json::object();
    out["viewerUsername"] = viewer;
    out["viewerStreamsAttended"] = whole(event_field(community, "streamsAttended"), "streamsAttended");
    out["viewerSubscriptionStatus"] = status;
    out["viewerFunnelStage"] = stage;
    out["viewerFunnelStepper"] = trimmed(event_field(community, "stepper"));
    out["viewerCrmStage"] = upper(trimmed(event_field(community, "crmStage")));
    out["viewerCrmStepper"] = trimmed(event_field(community, "crmStepper"));
    out["viewerCrmProgressPercentage"] =
        whole(event_field(community, "crmProgressPercentage"), "crmProgressPercentage");
    out["viewerMessage"] = message;
    out["viewerProgressPercentage"] = progress;
    out["viewerSubscribedToCount"] = whole(
        first_truthy(event_field(community, "viewerSubscribedToCount"), event_field(community, "subscribedToCount")),
        "subscribedToCount");
    out["viewerDetailDuration"] = duration;
    // From here on a key is added only when it has something to show: texts must not be empty, and
    // objects and arrays must have the expected type.
    if (auto hint = trimmed(event_field(community, "crmStageHint")); !hint.empty()) out["viewerCrmHint"] = hint;
    if (const Json& d = event_field(community, "crmDetail"); d.is_object()) out["viewerCrmDetail"] = d;
    if (const Json& s = event_field(community, "crmScript"); s.is_object()) out["viewerCrmScript"] = s;
    if (auto url = trimmed(event_field(community, "crmAvatarUrl")); !url.empty()) out["viewerCrmAvatarUrl"] = url;
    if (auto uid = trimmed(event_field(community, "twitchUserId")); !uid.empty()) out["twitchUserId"] = uid;
    if (const Json& r = event_field(community, "crmReached"); r.is_array()) out["viewerCrmReached"] = r;
    if (auto line = trimmed(event_field(community, "viewerStatsLine")); !line.empty()) out["viewerStatsLine"] = line;
    const std::string goal =
        trimmed(first_truthy(event_field(community, "crmNextGoal"), event_field(community, "viewerNextGoal")));
    if (!goal.empty()) out["viewerNextGoal"] = goal;
    return out;
}

}  // namespace

const Json& nba_card_object(const Json& payload) {
    // Static because a reference to it is returned. In the other cases the result refers into the
    // payload, which must outlive its use.
    static const Json empty = Json::object();
    if (!payload.is_object()) return empty;
    const Json& nba = event_field(payload, "nba");
    return nba.is_object() ? nba : payload;
}

Json nba_delay(const Json& payload) {
    // Presence decides here, not truth: a delayApplied of 0 or null in the payload still wins over
    // a 5 in the card.
    if (payload.is_object() && payload.contains("delayApplied")) return payload.at("delayApplied");
    const Json& card = nba_card_object(payload);
    if (card.contains("delayApplied")) return card.at("delayApplied");
    return 0;
}

double nba_display_seconds(const std::string& message) {
    // Counts code points and not bytes, so an accented letter counts once. 200 of them give 10 and
    // are raised to 15 seconds, 400 give 20, and 900 give 45 and are cut to 30.
    const double chars = static_cast<double>(code_point_count(message));
    return std::min(30.0, std::max(15.0, chars / 20.0));
}

std::string nba_local_timestamp(double epoch_seconds) {
    return iso_time_text(epoch_seconds, false);
}

NbaPresentation present_nba_card(const Json& queued_payload) {
    NbaPresentation p;
    const Json& card = nba_card_object(queued_payload);
    p.id = trimmed(event_field(card, "id"));
    // A card without a usable id ends here with no pushes; blank stays false, so the id is what
    // tells this case from an empty message.
    if (p.id.empty() || p.id == "N/A") return p;
    p.title = trimmed(event_field(card, "title"));
    p.category = trimmed(event_field(card, "category"));
    p.priority = trimmed(event_field(card, "priority"));
    const std::string icon = trimmed(event_field(card, "icon"));
    const std::string tone = trimmed(event_field(card, "tone"));
    const std::string message = event_text(event_field(card, "message"));
    const std::string display = ascii_lower(trimmed(event_field(card, "display")));
    const Json& suggestion = event_field(card, "suggestion");
    p.stream_id = event_text(first_truthy(event_field(card, "streamId"), event_field(queued_payload, "streamId")));
    if (p.stream_id.empty()) p.stream_id = "unknown";
    const Json& community_value = event_field(card, "community");
    const Json community = community_value.is_object() ? community_value : Json::object();
    // A rating that is present hides confidence even when it is null, and then counts as 0.
    const Json rating = card.contains("rating") ? card.at("rating") : event_field(card, "confidence");
    const double confidence = py_truthy(rating) ? py_float(rating).value_or(0.0) : 0.0;
    // Cuts and does not round: 0.876 becomes 87. Infinity and NaN become 0, since converting them
    // to an integer is undefined.
    p.confidence = std::isfinite(confidence) ? static_cast<long long>(std::trunc(confidence * 100)) : 0;
    const bool is_community = ascii_lower(p.category) == "community";
    // Set before the routes below because the viewer detail is handed this time too.
    p.duration = nba_display_seconds(message);
    p.category_index = upper(trimmed(event_field(card, "type"))) == "CATEGORY_INDEX";
    p.viewer = trimmed(event_field(community, "viewer"));

    // A community card without a viewer goes on as an ordinary card; if it ends as a marquee,
    // marqueeIsCommunity marks it.
    if (is_community && !p.viewer.empty()) {
        p.community_detail = true;
        p.pushes.push_back({"set-viewer-detail", viewer_detail(community, p.viewer, message, p.duration)});
        return p;
    }
    // The trimmed text is only used for this test; the pushes carry the message with its spaces.
    if (py_strip(message).empty()) {
        p.blank = true;
        return p;
    }
    p.pushes.push_back({"set-compact", Json()});
    if (display == "jackpot") {
        Json out = Json::object();
        out["jackpotBody"] = message;
        out["jackpotDuration"] = p.duration;
        if (!p.title.empty()) out["jackpotTitle"] = p.title;
        if (!icon.empty()) out["jackpotIcon"] = icon;
        p.pushes.push_back({"activate-jackpot", out});
    } else if (display == "category_suggestion" && suggestion.is_object()) {
        // The text alone gives at most 30 seconds, so a category suggestion ends up with 45
        // whatever its length.
        p.duration = std::max(p.duration, 45.0);
        Json out = Json::object();
        out["categoryBody"] = message;
        out["suggestion"] = suggestion;
        out["categoryDuration"] = p.duration;
        p.pushes.push_back({"activate-category-suggestion", out});
    } else {
        Json out = Json::object();
        out["marqueeText"] = message;
        out["marqueeDuration"] = p.duration;
        if (!p.title.empty()) out["marqueeTitle"] = p.title;
        if (!icon.empty()) out["marqueeIcon"] = icon;
        if (!tone.empty()) out["marqueeTone"] = tone;
        if (is_community) out["marqueeIsCommunity"] = true;
        p.pushes.push_back({"activate-marquee", out});
    }
    return p;
}

}  // namespace stelvane
