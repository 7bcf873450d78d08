#pragma once
// How one suggested-action card is shown on the island: read from the
// backend's nba:received payload, it becomes a viewer detail, a jackpot, a
// category suggestion or a marquee, each for a time that follows its text.
// Pure; any thread.
#include <string>
#include <vector>

#include "base/json.h"

namespace stelvane {

struct IslandPush {
    std::string event;
    Json payload;  // null: no payload
};

struct NbaPresentation {
    std::string id;         // trimmed text form of the card's id
    std::string stream_id;  // of the acknowledgement ("unknown" when the card names none)
    std::string title, category, priority;
    long long confidence = 0;        // whole percent, for the log line
    double duration = 0.0;           // seconds on the island
    bool category_index = false;     // a category-configuration card: ends the AI activity state
    bool community_detail = false;   // shown as the viewer detail
    std::string viewer;              // the community card's viewer name
    bool blank = false;              // nothing to show: no viewer detail and no message text
    std::vector<IslandPush> pushes;  // what follows set-online (and deactivate-ai), in order
};

// The card object: the payload's nba member when that is an object, else the payload.
const Json& nba_card_object(const Json& payload);
// The delay the backend applied: the payload's delayApplied, else the card's, else 0.
Json nba_delay(const Json& payload);
// Throws std::invalid_argument for a community card whose whole-number fields are not numbers.
NbaPresentation present_nba_card(const Json& queued_payload);

// min(30, max(15, code points / 20)) seconds.
double nba_display_seconds(const std::string& message);
// Local time "YYYY-MM-DDTHH:MM:SS[.ffffff]" without an offset (microseconds only when not zero).
std::string nba_local_timestamp(double epoch_seconds);

}  // namespace stelvane
