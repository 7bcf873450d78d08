/*
 * Assembles the JavaScript that prepares the island page, and loads the web channel library joined
 * to the island's client code. The bootstrap is one function made of text pieces that are not
 * complete on their own: the opening starts a function and a template literal, the style pieces
 * fill the literal, the closing ends it, and the page script ends the function. Their order in
 * island_bootstrap_script therefore matters.
 */
#include "island/page/island_page_bootstrap.h"

#include <QFile>

namespace stelvane {

namespace {

// Leaves a template literal open for the CSS that follows. A backtick, a backslash or a dollar
// sign with an opening brace in the style pieces would be read as JavaScript, not as CSS.
constexpr const char* OPENING = "(function(){\nvar style=document.createElement('style');\nstyle.innerHTML=`\n";

// The cursors matter beyond their looks: blocksPointer in the page script takes a computed
// pointer, grab or grabbing cursor as a sign that an element wants the mouse. The plain div rule
// resets the cursor, and the more specific div rules after it restore the pointer for divs that
// act as buttons.
constexpr const char* BASE_STYLES = R"CSS(
html { background-color: transparent !important; margin: 0 !important; padding: 0 !important; overflow: hidden !important; overscroll-behavior: none !important; touch-action: none !important; height: 100% !important; }
body { margin: 0 !important; padding: 0 !important; overflow: hidden !important; overscroll-behavior: none !important; touch-action: none !important; position: fixed !important; inset: 0 !important; width: 100% !important; height: 100% !important; cursor: default !important; }
#root { overflow: hidden !important; overscroll-behavior: none !important; }
button, a, input:not([data-vt-composer-input]), select, [role="button"], [onclick] { cursor: pointer !important; }
textarea, .vt-cta, .vt-composer-field, [data-vt-composer-input] { cursor: text !important; }
div { cursor: default !important; }
div[role="button"], div[onclick], div.interactive { cursor: pointer !important; }
)CSS";

// These rules match nothing until the packaged script sets data-stelvane-desktop on the body, so
// the two pieces are added together or not at all.
constexpr const char* PACKAGED_STYLES = R"CSS(
[data-stelvane-desktop] .flex.max-w-4xl > *:not(:first-child) { display: none !important; }
[data-stelvane-desktop] .flex.min-h-screen { padding: 0 16px 0 16px !important; justify-content: flex-start !important; align-items: center !important; }
)CSS";

// The style is attached to document.head, so the script must run once the document has a head; a
// failure here would end the whole function, as nothing catches it.
constexpr const char* STYLE_CLOSING = "`;\ndocument.head.appendChild(style);\n";

// Hides all children of the row but the first with inline styles, alongside the packaged CSS. It
// runs at once, on load if that is still to come, and after 500 and 1500 ms, because the row may
// appear late; a run that finds no row does nothing, and repeated runs set the same values. It
// needs document.body to exist.
constexpr const char* PACKAGED_SCRIPT = R"JS(
document.body.setAttribute('data-stelvane-desktop','true');
function hideDeveloperUi(){
  var row=document.querySelector('.flex.w-full.max-w-4xl');
  if(!row) return;
  Array.prototype.slice.call(row.children,1).forEach(function(child){child.style.setProperty('display','none','important');});
  var parent=row.parentElement;
  if(parent){parent.style.padding='0 16px 0 16px';parent.style.justifyContent='flex-start';}
}
hideDeveloperUi();
if(document.readyState!=='complete'){window.addEventListener('load',hideDeveloperUi);}
setTimeout(hideDeveloperUi,500);
setTimeout(hideDeveloperUi,1500);
)JS";

// Scroll events are cancelled outside scrollable elements, which requires passive:false, since a
// passive listener cannot prevent the default. isPointOnInteractiveElement walks from the element
// under the point up to the body and stops at the first that blocks the pointer. A rounded div
// counts from a background alpha of 0.05: "rgba(0,0,0,0.04)" does not, "rgb(0 0 0 / 50%)" gives
// 0.5 and does. retryCallFunction waits before its first try, so 1000 ms and 3 attempts mean tries
// at about 1, 2 and 3 seconds, then a warning. Helpers not set on window stay private to the
// function.
constexpr const char* PAGE_SCRIPT = R"JS(
function isScrollable(target){
  for(var el=target; el && el.nodeType===1 && el!==document.body && el!==document.documentElement; el=el.parentElement){
    if(el.tagName==='TEXTAREA'||el.isContentEditable) return true;
    if(el.dataset && el.dataset.vtScrollable==='true') return true;
    var oy=getComputedStyle(el).overflowY;
    if((oy==='auto'||oy==='scroll'||oy==='overlay') && el.scrollHeight>el.clientHeight+1) return true;
  }
  return false;
}
function lockScroll(e){ if(!isScrollable(e.target)) e.preventDefault(); }
document.addEventListener('wheel',lockScroll,{passive:false});
document.addEventListener('touchmove',lockScroll,{passive:false});

function backgroundAlpha(color){
  if(!color||color==='transparent') return 0;
  var m=color.match(/rgba?\(([^)]*)\)/);
  if(!m) return 0;
  var parts=m[1].split(/[\s,\/]+/).filter(function(s){return s.length>0;});
  if(parts.length<4) return 1;
  var a=parseFloat(parts[3]);
  if(parts[3].indexOf('%')>=0) a=a/100;
  return isNaN(a)?0:a;
}
function blocksPointer(el){
  var r=el.getBoundingClientRect();
  if(!(r.width>0&&r.height>0)) return false;
  var cs=getComputedStyle(el);
  if(cs.visibility==='hidden'||cs.display==='none') return false;
  if(parseFloat(cs.opacity)<0.1) return false;
  var tag=(el.tagName||'').toUpperCase();
  if(['BUTTON','A','INPUT','SELECT','TEXTAREA','SVG','IMG'].indexOf(tag)>=0) return true;
  if(el.hasAttribute('onclick')||el.hasAttribute('onmousedown')||el.hasAttribute('onmouseup')) return true;
  if(['button','link','menuitem','tab','option'].indexOf(el.getAttribute('role'))>=0) return true;
  if(['pointer','grab','grabbing'].indexOf(cs.cursor)>=0) return true;
  if(tag==='DIV'&&cs.borderRadius&&cs.borderRadius!=='0px'&&backgroundAlpha(cs.backgroundColor)>=0.05) return true;
  return false;
}
window.isPointOnInteractiveElement=function(x,y){
  var el=document.elementFromPoint(x,y);
  if(!el||el===document.body||el===document.documentElement) return false;
  if(el.closest&&el.closest('[data-stelvane-island-root]')) return true;
  for(; el && el!==document.body && el!==document.documentElement; el=el.parentElement){
    if(blocksPointer(el)) return true;
  }
  return false;
};

window.retryCallFunction=function(name,param,delay,maxAttempts){
  var attempts=0;
  function attempt(){
    if(typeof window[name]==='function'){ window[name](param); return; }
    attempts++;
    if(attempts<maxAttempts){ setTimeout(attempt,delay); }
    else { console.warn('[ISLAND] '+name+' no disponible tras '+maxAttempts+' intentos'); }
  }
  setTimeout(attempt,delay);
};
window.processTrigger=function(trigger){
  console.log('[ISLAND] trigger: '+trigger);
  if(typeof window.onTriggerReceived==='function'){ window.onTriggerReceived(trigger); }
  else { console.warn('[ISLAND] onTriggerReceived aún no existe; reintentando'); window.retryCallFunction('onTriggerReceived',trigger,1000,3); }
};
window.updateSpeechStatus=function(speaking){
  console.log('[ISLAND] speaking: '+speaking);
  if(typeof window.onSpeechStatusChanged==='function'){ window.onSpeechStatusChanged(speaking); }
  else { console.warn('[ISLAND] onSpeechStatusChanged aún no existe; reintentando'); window.retryCallFunction('onSpeechStatusChanged',speaking,1000,3); }
};
window.testFunctions={
  triggerEvent:function(trigger){
    if(typeof window.onTriggerReceived==='function'){ window.onTriggerReceived(trigger); return true; }
    console.warn('[ISLAND] onTriggerReceived no está definida'); return false;
  },
  setSpeechState:function(speaking){
    if(typeof window.onSpeechStatusChanged==='function'){ window.onSpeechStatusChanged(speaking); return true; }
    console.warn('[ISLAND] onSpeechStatusChanged no está definida'); return false;
  },
  help:function(){
    console.log('testFunctions.triggerEvent(nombre) - envía un trigger a la isla');
    console.log('testFunctions.setSpeechState(true|false) - simula el estado de voz');
  }
};
console.log('[ISLAND] Ayudas de consola disponibles: testFunctions');
console.log('[ISLAND] Escribe testFunctions.help() para verlas');

document.addEventListener('click',function(e){
  var t=e.target||{};
  console.log('[ISLAND] click: '+(t.tagName||'')+' id='+(t.id||'')+' class='+(typeof t.className==='string'?t.className:''));
});
window.addEventListener('beforeunload',function(){console.log('[ISLAND] beforeunload');});
window.addEventListener('unload',function(){console.log('[ISLAND] unload');});
document.addEventListener('visibilitychange',function(){console.log('[ISLAND] visibilitychange: '+document.visibilityState);});
console.log('JavaScript inicializado correctamente');
})();
)JS";

}  // namespace

// Without the packaged pieces the result is still one complete function. The page script must come
// last because it holds the closing of the function begun in the opening.
std::string island_bootstrap_script(bool packaged) {
    std::string script = OPENING;
    script += BASE_STYLES;
    if (packaged) script += PACKAGED_STYLES;
    script += STYLE_CLOSING;
    if (packaged) script += PACKAGED_SCRIPT;
    script += PAGE_SCRIPT;
    return script;
}

std::optional<std::string> island_channel_client_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // An empty result tells the caller that the library resource could not be opened; the client
    // code is not returned without it.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll();
    file.close();
    // The library text goes first so that its definitions are in place when the client code after
    // it runs. The newline keeps the client's first line from joining the library's last, which
    // would swallow it if that line ended in a comment.
    return QString::fromUtf8(text).toStdString() + "\n" + ISLAND_CHANNEL_CLIENT;
}

}  // namespace stelvane
