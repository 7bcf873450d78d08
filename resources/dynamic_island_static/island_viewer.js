// The viewer card of the island's live panel: the viewer's avatar (from the
// card, or asked of the desktop when the card came without one) and the
// action that opens the same viewer's card in the chat panel. It listens to
// the same island events as island_live.js, after it.
(function () {
  'use strict';

  var TEXTS = { es: { openInChat: 'Ver en el chat' }, en: { openInChat: 'Open in chat' } };
  var lang = 'es';
  var viewer = null;  // {userId, name} of the card on show

  function $(id) { return document.getElementById(id); }
  function text(v) { return v === undefined || v === null ? '' : String(v).trim(); }
  function native() { return window.stelvaneNative || null; }
  function webAddress(v) { return /^https?:\/\//i.test(v) ? v : ''; }

  var card = $('card');
  if (!card) return;
  var avatar = document.createElement('img');
  avatar.className = 'card-avatar';
  avatar.id = 'card-avatar';
  avatar.alt = '';
  avatar.hidden = true;
  card.insertBefore(avatar, card.firstChild);
  var open = document.createElement('button');
  open.type = 'button';
  open.className = 'card-action';
  open.id = 'card-open-chat';
  open.hidden = true;
  card.insertBefore(open, $('card-bar') ? $('card-bar').parentNode : null);

  function relabel() { open.textContent = (TEXTS[lang] || TEXTS.es).openInChat; }

  function showAvatar(url) {
    var address = webAddress(text(url));
    avatar.hidden = !address;
    if (address) avatar.src = address; else avatar.removeAttribute('src');
  }

  function onViewerDetail(p) {
    var id = text(p.twitchUserId);
    viewer = { userId: id, name: text(p.viewerUsername) };
    open.hidden = !id;
    showAvatar(p.viewerCrmAvatarUrl);
    var bridge = native();
    if (id && !text(p.viewerCrmAvatarUrl) && bridge && typeof bridge.requestViewerProfile === 'function') {
      bridge.requestViewerProfile(id);
    }
  }

  function onAvatar(p) {
    if (!viewer || text(p.twitchUserId) !== viewer.userId) return;
    showAvatar(p.crmAvatarUrl);
  }

  function handle(name, payload) {
    var p = payload && typeof payload === 'object' ? payload : {};
    switch (name) {
      case 'set-language': if (p.language === 'es' || p.language === 'en') { lang = p.language; relabel(); } break;
      case 'set-viewer-detail': onViewerDetail(p); break;
      case 'activate-marquee': case 'activate-jackpot': case 'activate-category-suggestion':
      case 'activate-achievement':
        viewer = null; open.hidden = true; avatar.hidden = true;
        break;
      case 'viewer-detail:avatar': onAvatar(p); break;
      default: break;
    }
  }

  open.addEventListener('click', function () {
    var bridge = native();
    if (viewer && viewer.userId && bridge && typeof bridge.openChatUserCard === 'function') {
      bridge.openChatUserCard(viewer.userId, viewer.name);
    }
  });

  function chain(previous) {
    return function (name, payload) {
      var result;
      if (typeof previous === 'function') result = previous.apply(this, arguments);
      try { handle(name, payload); } catch (e) { console.error('[ISLAND] viewer card:', e); }
      return result;
    };
  }
  window.fireIslandEvent = chain(window.fireIslandEvent);
  window.dispatchIslandEvent = chain(window.dispatchIslandEvent);
  relabel();
})();
