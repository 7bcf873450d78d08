#include "island/window/island_paint_watch.h"

#include "base/py_json.h"
#include "island/window/island_auto_hide.h"
#include "island/window/island_window_shape.h"

namespace stelvane {

namespace {

// DOCUMENT, SHAPE and SNAPSHOT are filled in. The report goes out from an
// animation frame, after the page's layout of that frame; a page that gets
// no frames (hidden, occluded) still reports within a quarter of a second.
// A transition or an animation moves boxes without touching the document, so
// each one's start and end are watched; so are loaded images and fonts.
constexpr const char* WATCH_SCRIPT = R"JS((function(){
var DOC=__DOCUMENT__;
var w=window;
if(w.__stelvanePaintWatch) w.__stelvanePaintWatch.stop();
var shape=function(){return __SHAPE__;};
var snapshot=function(){return __SNAPSHOT__;};
var last='',frame=0,late=0,stopped=false,observed=[];
var watch={document:DOC,reports:0,stop:stop,flush:flush};
function bridge(){var b=w.stelvaneNative;return b&&typeof b.islandPainted==='function'?b:null;}
function flush(){
  if(frame){cancelAnimationFrame(frame);frame=0;}
  if(late){clearTimeout(late);late=0;}
  if(stopped) return;
  var b=bridge(); if(!b) return;
  var text;
  try{text=JSON.stringify({boxes:shape(),snapshot:snapshot()});}catch(e){return;}
  if(text===last) return;
  last=text; watch.reports++;
  b.islandPainted(DOC,text);
  observe();
}
function schedule(){
  if(stopped||frame||late) return;
  frame=requestAnimationFrame(flush);
  late=setTimeout(flush,250);
}
var sizes=w.ResizeObserver?new ResizeObserver(schedule):null;
function observe(){
  if(!sizes) return;
  var list=[document.documentElement,document.body,document.querySelector('[data-stelvane-island-root]')];
  for(var i=0;i<list.length;i++){
    var el=list[i];
    if(el&&observed.indexOf(el)<0){observed.push(el);sizes.observe(el);}
  }
}
var changes=w.MutationObserver?new MutationObserver(schedule):null;
if(changes) changes.observe(document.documentElement,{subtree:true,childList:true,attributes:true,characterData:true});
// [target, event, capture]: what may change what the page paints.
var HOOKS=[];
['transitionrun','transitionend','transitioncancel','animationstart','animationend','animationcancel','load']
  .forEach(function(name){HOOKS.push([document,name,true]);});
HOOKS.push([document,'stelvane-island-event',false],[document,'stelvane-island-shape',false],
           [w,'resize',false],[w,'stelvane-native-ready',false]);
if(document.fonts&&document.fonts.addEventListener) HOOKS.push([document.fonts,'loadingdone',false]);
function hook(on){
  for(var i=0;i<HOOKS.length;i++){
    var h=HOOKS[i];
    h[0][on?'addEventListener':'removeEventListener'](h[1],schedule,h[2]);
  }
}
hook(true);
function stop(){
  stopped=true;
  if(changes) changes.disconnect();
  if(sizes) sizes.disconnect();
  hook(false);
  if(frame) cancelAnimationFrame(frame);
  if(late) clearTimeout(late);
  frame=late=0;
}
w.__stelvanePaintWatch=watch;
observe();
schedule();
return DOC;})())JS";

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string island_paint_watch_script(int document) {
    std::string script = WATCH_SCRIPT;
    replace_all(script, "__DOCUMENT__", std::to_string(document));
    replace_all(script, "__SHAPE__", island_shape_script());
    replace_all(script, "__SNAPSHOT__", auto_hide_snapshot_script());
    return script;
}

IslandPaintReport parse_island_paint_report(const std::string& text) {
    // A report is a few boxes and a snapshot, well under a kilobyte; a page
    // that sends more is not describing the island.
    if (text.size() > ISLAND_PAINT_REPORT_MAX_BYTES) return {};
    const Json parsed = py_loads(text);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    return {parsed.value("boxes", Json()), parsed.value("snapshot", Json())};
}

}  // namespace stelvane
