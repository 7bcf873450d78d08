/*
 * Builds the scripts that ask the page what lies at a point, and turns their answers into
 * decisions on hover, mouse capture and logging. A hit-test answer goes to handle_result, which
 * compares it with the remembered state and returns an Outcome; a click answer goes to the
 * stateless click_verdict. No window call is made here: the caller acts on the Outcome and reports
 * a completed switch through mouse_events_switched, without which a repeated verdict asks for the
 * same switch again.
 */
#include "island/window/island_hit_test.h"

#include <sstream>
#include <vector>

#include "base/py_values.h"
#include "base/text.h"

namespace stelvane {

namespace {

// A null member counts as missing and yields the fallback; a non-string goes through py_str, which
// is how numeric width and height reach the click line.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) return fallback;
    const Json& v = object[key];
    return v.is_string() ? v.get<std::string>() : py_str(v);
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// "(sin id)" and "(sin clase)" are the placeholders both page scripts send for an empty id or
// class, so the texts must stay the same in all these places. At most three classes are shown:
// div, a and "x y z w" give "<div> #a .x .y .z", plus "..." if ellipsis is set.
std::string element_text(const std::string& tag, const std::string& id, const std::string& cls, bool ellipsis) {
    std::string out = "<" + tag + ">";
    if (!id.empty() && id != "(sin id)") out += " #" + id;
    if (!cls.empty() && cls != "(sin clase)") {
        const std::vector<std::string> words = split_words(cls);
        std::string joined;
        for (std::size_t i = 0; i < words.size() && i < 3; ++i) joined += (i ? " ." : "") + words[i];
        out += " ." + joined;
        if (ellipsis && words.size() > 3) out += "...";
    }
    return out;
}

}  // namespace

// Hover is true inside the root's rectangle, edges included, or when the hit element belongs to
// the root but sticks out of it. The root is cached on window and looked up again once it has left
// the document. The size, opacity and visibility tests choose the console line and do not affect
// the verdict.
std::string hit_test_script(int x, int y) {
    const std::string xs = std::to_string(x), ys = std::to_string(y);
    return "(function(){var x=" + xs + ",y=" + ys + R"JS(;
var el=document.elementFromPoint(x,y);
if(!el){console.log('[HIT_TEST] ❌ No se encontró elemento en ('+x+', '+y+')');return {isHover:false,isInteractive:false,info:'No element'};}
var root=window.__stelvaneIslandRoot;
if(!root||!document.contains(root)||!root.hasAttribute('data-stelvane-island-root')){root=document.querySelector('[data-stelvane-island-root]');window.__stelvaneIslandRoot=root||null;}
var hover=false;
if(root){var r=root.getBoundingClientRect();hover=x>=r.left&&x<=r.right&&y>=r.top&&y<=r.bottom;}
if(!hover&&el.closest&&el.closest('[data-stelvane-island-root]'))hover=true;
var b=el.getBoundingClientRect(),cs=getComputedStyle(el),op=parseFloat(cs.opacity);if(isNaN(op))op=1;
var info={tag:el.tagName.toLowerCase(),class:(typeof el.className==='string'&&el.className)?el.className:'(sin clase)',id:el.id||'(sin id)',width:Math.round(b.width),height:Math.round(b.height),opacity:op,visibility:cs.visibility,display:cs.display,bgColor:cs.backgroundColor};
var inter=typeof window.isPointOnInteractiveElement==='function'?!!window.isPointOnInteractiveElement(x,y):false;
if(el===document.body||el===document.documentElement){console.log('[HIT_TEST] 🔵 Background: <'+info.tag+'>');}
else if(b.width>0&&b.height>0&&op>0.01&&cs.visibility!=='hidden'&&cs.display!=='none'){console.log('[HIT_TEST] 🟢 Contenido: <'+info.tag+'>'+(el.id?' #'+el.id:'')+(info.class!=='(sin clase)'?' .'+info.class:'')+' ['+info.width+'x'+info.height+'px]');}
else{console.log('[HIT_TEST] ⚪ Elemento no interactivo: <'+info.tag+'>');}
return {isHover:hover,isInteractive:inter,info:info};})())JS";
}

std::string click_probe_script(int x, int y) {
    const std::string xs = std::to_string(x), ys = std::to_string(y);
    return "(function(){var x=" + xs + ",y=" + ys + R"JS(;
var el=document.elementFromPoint(x,y);
if(!el){console.log('[CLICK] ❌ No se encontró elemento en ('+x+', '+y+')');return {tag:'none',id:'',class:''};}
var b=el.getBoundingClientRect();
var r={tag:el.tagName.toLowerCase(),id:el.id||'(sin id)',class:(typeof el.className==='string'&&el.className)?el.className:'(sin clase)',width:Math.round(b.width),height:Math.round(b.height)};
console.log('[CLICK] 🖱️ Click en: <'+r.tag+'> '+r.id+' '+r['class']+' ['+r.width+'x'+r.height+'px]');
return r;})())JS";
}

std::optional<ClickVerdict> click_verdict(const Json& result) {
    if (!result.is_object() || result.empty()) return std::nullopt;
    const std::string tag = text_member(result, "tag", "unknown");
    const std::string id = text_member(result, "id", "");
    const std::string cls = text_member(result, "class", "");
    ClickVerdict verdict;
    verdict.line = "[CLICK] 🖱️ Elemento clickeado: " + element_text(tag, id, cls, true) + " [" +
                   text_member(result, "width", "0") + "x" + text_member(result, "height", "0") + "px]";
    verdict.opens_connect = unicode_lower(id).find("connect-twitch") != std::string::npos ||
                            unicode_lower(cls).find("connect-twitch") != std::string::npos;
    return verdict;
}

IslandHitTest::Outcome IslandHitTest::handle_result(const Json& result, double now_s) {
    Outcome out;
    // An unusable answer leaves the whole state alone, the timestamp included.
    if (!result.is_object() || result.empty()) return out;
    last_hit_test_at_ = now_s;
    const bool is_hover = py_truthy(result.value("isHover", Json(false)));
    // Hover implies capture, so the pill takes the mouse even where the page's own check says no.
    const bool is_interactive = is_hover || py_truthy(result.value("isInteractive", Json(false)));

    std::string tag = "unknown", id, cls;
    const Json info = result.value("info", Json::object());
    // The "No element" answer carries plain text here, so the defaults stay and the signature
    // becomes "unknown||".
    if (info.is_object()) {
        tag = text_member(info, "tag", "unknown");
        cls = text_member(info, "class", "");
        id = text_member(info, "id", "");
    }
    const std::string signature = tag + "|" + id + "|" + cls;

    // This must stay ahead of the early return below, which would otherwise swallow a switch still
    // owed when the verdict is the same as last time.
    if (mouse_events_enabled_ != is_interactive) out.switch_mouse_events = is_interactive;

    // An unset last_element_info_ differs from any signature, so the first usable result gets past
    // the return and is logged.
    const bool element_changed = last_element_info_ != signature;
    const bool hover_changed = mouse_over_content_ != is_hover;
    const bool capture_changed = mouse_over_interactive_ != is_interactive;
    if (!element_changed && !hover_changed && !capture_changed) return out;

    last_element_info_ = signature;
    if (hover_changed) {
        mouse_over_content_ = is_hover;
        out.hover_changed = true;
        out.hover = is_hover;
        out.notify_page = true;
    }
    if (capture_changed) mouse_over_interactive_ = is_interactive;
    out.line = std::string("[HIT_TEST] ") + (is_hover ? "HOVER" : "OUT") + " | " +
               (is_interactive ? "CAPTURA" : "CLICK-THROUGH") + ": " + element_text(tag, id, cls, false);
    return out;
}

// The signature is kept, so coming back onto the same idle element logs nothing, while coming back
// onto the pill counts as a new hover and tells the page.
IslandHitTest::Outcome IslandHitTest::pointer_outside() {
    Outcome out;
    if (mouse_events_enabled_) out.switch_mouse_events = false;
    if (mouse_over_content_ || mouse_over_interactive_) {
        mouse_over_content_ = false;
        mouse_over_interactive_ = false;
        out.hover_changed = true;  // opacity only: leaving the window sends no page event
        out.hover = false;
    }
    return out;
}

}  // namespace stelvane
