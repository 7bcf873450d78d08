/*
 * Builds the JavaScript source for one delivery by writing the event name and payload as JSON
 * literals into a fixed function. The payload encoder falls back to an empty object, so an
 * unwritable payload still lets its event go out.
 */
#include "island/page/island_event_script.h"

#include "base/json.h"
#include "base/py_json.h"
#include "base/text.h"

namespace stelvane {

std::string encode_island_payload(const Json& payload) {
    if (payload.is_null()) return "{}";
    try {
        return py_dumps(payload);
    } catch (...) {
        return "{}";
    }
}

std::string encode_island_event_name(const std::string& event) {
    // Invalid bytes become U+FFFD on the way, so the writer below cannot fail.
    std::u32string code_points = utf8_to_u32(event);
    // Cut by code points, not bytes, so a multi-byte character is not split at the limit.
    if (code_points.size() > ISLAND_EVENT_NAME_LIMIT) code_points.resize(ISLAND_EVENT_NAME_LIMIT);
    return py_dumps(Json(u32_to_utf8(code_points)));
}

// The page's handlers are looked up when the timer fires, and the first one found takes the event
// alone; with neither present, a DOM event carries it.
std::string island_delivery_script(const std::string& event, const Json& payload) {
    return "(function(){var n=" + encode_island_event_name(event) + ";var p=" + encode_island_payload(payload) +
           ";setTimeout(function(){try{"
           "if(typeof window.fireIslandEvent==='function'){window.fireIslandEvent(n,p);return;}"
           "if(typeof window.dispatchIslandEvent==='function'){window.dispatchIslandEvent(n,p);return;}"
           "window.dispatchEvent(new CustomEvent('dynamic-island-action',"
           "{detail:{action:n,payload:p,timestamp:Date.now()}}));"
           "}catch(e){console.error('[ISLAND] Error:',e);}},0);})();";
}

}  // namespace stelvane
