// The page's start and its road from the program. It shows the panel's head
// (the channel, the link's state, the chatters, the tabs between the chat
// and the producer view), the toasts for what the program acknowledges or
// refuses, and hands each event the program delivers through
// window.diduzUhatWidget.receive to the part of the page it is for. It runs
// last: it needs every other script of chat-widget.html (the shared
// chat-widget-core.js and the parts that add to it) and starts the page once
// they are all in.
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, fill = C.fill, str = C.str, firstText = C.firstText, el = C.el;
  var call = C.call;

  var MAX_ROWS = C.MAX_ROWS;
  var feed = $('feed');

  // ---- The head and the page's language -------------------------------------
  function renderTexts() {
    var x = t();
    document.documentElement.lang = state.language;
    feed.dataset.empty = x.empty;
    $('tabChat').textContent = x.chat;
    $('tabProducer').textContent = x.producer;
    $('pinButton').title = x.pin;
    $('settingsButton').title = x.settings;
    $('closeButton').title = x.close;
    $('sendButton').textContent = x.send;
    $('modesButton').textContent = x.modes;
    $('commandsButton').textContent = x.commands;
    $('threadTitle').textContent = x.thread;
    $('settingsTitle').textContent = x.settingsTitle;
    $('settingsSave').textContent = x.save;
    $('settingsCancel').textContent = x.cancel;
    $('authorizeButton').textContent = x.authorize;
    C.renderTarget();
    renderStatus();
    C.renderModes();
    C.renderFollowButton();
  }

  function renderStatus() {
    var x = t(), dot = $('statusDot');
    dot.dataset.state = state.connected === true ? 'connected' : state.connected === false ? 'disconnected' : 'unknown';
    $('headTitle').textContent = state.channel ? '#' + state.channel : x.chat;
    var parts = [];
    if (state.connected === true) parts.push(x.connected);
    else if (state.connected === false) parts.push(state.statusReason ? fill(x.disconnectedReason, { reason: state.statusReason }) : x.disconnected);
    if (state.chatterCount !== null) parts.push(fill(x.chatters, { n: state.chatterCount }));
    if (!state.streamId) parts.push(x.noStream);
    $('headSub').textContent = parts.join(' · ');
  }

  function showView(view) {
    state.view = view === 'producer' ? 'producer' : 'chat';
    $('chatView').hidden = state.view !== 'chat';
    $('producerView').hidden = state.view !== 'producer';
    $('tabChat').classList.toggle('active', state.view === 'chat');
    $('tabProducer').classList.toggle('active', state.view === 'producer');
  }

  // ---- Toasts and errors ----------------------------------------------------
  function toast(text, error, action) {
    var box = el('div', 'toast' + (error ? ' error' : ''), text);
    if (action) {
      var b = el('button', 'link-btn', action.label); b.type = 'button';
      b.addEventListener('click', function () { action.run(); box.remove(); });
      box.appendChild(b);
    }
    $('toasts').appendChild(box);
    while ($('toasts').childElementCount > 3) $('toasts').firstElementChild.remove();
    setTimeout(function () { box.remove(); }, error ? 7000 : 2500);
  }
  function errorText(name, p) {
    var x = t();
    var label = x.errors[name] || x.errors.offline;
    var detail = p && (p.code === 'offline' ? x.errors.offline : str(p.message));
    if (!detail || detail === label) return label;
    return detail.indexOf(label) === 0 ? detail : label + ': ' + detail;
  }
  function needsAuthorization(p) {
    return /scope|auth|permission|forbidden|401|403/i.test(str(p && p.code) + ' ' + str(p && p.message));
  }
  function onError(name, p) {
    var action = name === 'twitch:moderation:error' && needsAuthorization(p)
      ? { label: t().authorize, run: function () { call('requestModerationAuthorization', []); } } : null;
    if (name === 'chat:link:preview:error') { state.previews.delete(str(p.url).trim()); return; }
    if (name === 'twitch:chat:error' && p.operation === 'send') markLastOwn('failed');
    toast(errorText(name, p), true, action);
  }
  function markLastOwn(status) {
    var own = feed.querySelector('.row.own[data-pending="true"]');
    if (own) { own.dataset.pending = status; if (status === 'failed') own.classList.add('deleted'); }
  }

  // ---- Events from the native side ------------------------------------------
  function onStatus(p) {
    if (typeof p.connected === 'boolean') state.connected = p.connected;
    state.statusReason = state.connected ? '' : str(p.reason);
    var channel = firstText(p, ['channel', 'channelLogin', 'login']);
    if (channel) state.channel = channel.replace(/^#/, '');
    renderStatus();
  }

  function receive(name, payload) {
    var p = payload && typeof payload === 'object' ? payload : {};
    if (name !== 'twitch:chat:message') C.flushRows();
    switch (name) {
      case 'chat:widget:config': C.applyConfig(p); break;
      case 'chat:widget:visibility':
        state.hidden = !!p.hidden;
        document.body.dataset.hidden = state.hidden ? 'true' : 'false';
        if (!state.hidden) document.body.classList.remove('has-unread');
        break;
      case 'set-language':
        if (p.language === 'es' || p.language === 'en') { state.language = p.language; renderTexts(); C.retimeRows(); }
        break;
      case 'chat:widget:stream': state.streamId = str(p.streamId).trim(); renderStatus(); break;
      case 'viewer:profile:result': C.onProfile(p); break;
      case 'twitch:chat:status': onStatus(p); break;
      case 'twitch:chat:message':
        // A live message came over the link, so the link is up, whatever an
        // earlier loss said: the service does not always re-announce it.
        if (state.connected !== true) { state.connected = true; state.statusReason = ''; renderStatus(); }
        C.addChatMessage(p);
        break;
      case 'twitch:chat:history': {
        // The feed keeps MAX_ROWS rows: of a longer history only the newest
        // would stay, and building the rest would hold the page for seconds.
        var history = Array.isArray(p.messages) ? p.messages : [];
        if (history.length > MAX_ROWS) history = history.slice(history.length - MAX_ROWS);
        history.forEach(function (m) { if (m && typeof m === 'object') C.addChatMessage(m); });
        break;
      }
      case 'twitch:chat:notification': C.onNotification(p); break;
      case 'twitch:chat:message:deleted': C.markDeleted(firstText(p, ['messageId', 'id'])); break;
      case 'twitch:chat:cleared': C.onCleared(p); break;
      case 'twitch:chat:emotes':
        state.emotes = (Array.isArray(p.emotes) ? p.emotes : Array.isArray(payload) ? payload : []).map(function (e) {
          return typeof e === 'string' ? e : firstText(e, ['name', 'code']);
        }).filter(Boolean);
        break;
      case 'twitch:chat:chatters':
        state.chatters = new Set();
        (Array.isArray(p.chatters) ? p.chatters : []).forEach(function (c) {
          C.addChatter(typeof c === 'string' ? c : firstText(c, ['login', 'userLogin']));
        });
        if (typeof p.count === 'number') { state.chatterCount = p.count; renderStatus(); }
        break;
      case 'twitch:chat:count':
        state.chatterCount = typeof p.count === 'number' ? p.count : Number(p.chatters || p.total) || 0;
        renderStatus();
        break;
      case 'twitch:chat:send:ack': markLastOwn('sent'); break;
      case 'twitch:activity': C.appendRow(C.noticeRow('activity', t().activity, firstText(p, ['message', 'text', 'summary', 'type']))); break;
      case 'twitch:automod:held': C.heldRow(p); break;
      case 'twitch:automod:updated': C.onHeldUpdate(p); break;
      case 'twitch:whisper:received': {
        var u = C.userOf(p);
        C.appendRow(C.noticeRow('whisper', fill(t().whisper, { user: u.displayName || u.login }), str(p.text || p.message)));
        break;
      }
      case 'twitch:chat:settings:current':
      case 'twitch:chat:settings:ack':
        C.MODE_KEYS.concat(['slowModeWaitTime', 'followerModeDuration']).forEach(function (k) { if (k in p) state.config[k] = p[k]; });
        C.renderModes();
        if (name === 'twitch:chat:settings:ack') toast(t().acks[name], false);
        break;
      case 'twitch:moderation:ack': case 'twitch:user:follow:ack': case 'twitch:chat:announce:ack': case 'twitch:chat:command:ack':
        toast(t().acks[name], false);
        break;
      case 'twitch:user:lookup:result': C.onLookup(p); break;
      case 'chat:link:preview:result': C.onPreview(p); break;
      case 'twitch:chat:error': case 'twitch:moderation:error': case 'twitch:user:follow:error': case 'twitch:user:lookup:error':
      case 'twitch:chat:announce:error': case 'twitch:chat:settings:error': case 'twitch:chat:command:error':
      case 'chat:link:preview:error': case 'twitch:reauth:open:error':
        onError(name, p);
        break;
      case 'conversation:message:ack': C.onMessageAck(); break;
      case 'conversation:assistant:start':
        C.clearTyping(); state.typing = C.producerMessage('assistant', t().typing); break;
      case 'conversation:assistant:message':
        C.clearTyping(); C.producerMessage('assistant', firstText(p, ['text', 'content', 'message'])); break;
      case 'conversation:tool:start': C.toolLine(p, false); break;
      case 'conversation:tool:result': C.toolLine(p, true); break;
      case 'conversation:approval:required': C.clearTyping(); C.renderApproval(p); showView('producer'); break;
      case 'conversation:error': C.clearTyping(); onError(name, p); break;
      case 'conversation:commands': C.renderCommands(p); break;
      case 'conversation:history': C.renderProducerHistory(p); break;
      default: return;
    }
  }

  window.diduzUhatWidget = {
    receive: function (name, payload) {
      try { receive(String(name), payload); } catch (e) { console.error('[CHAT] receive ' + name + ': ' + e); }
    },
    openViewerProfile: function (o) {
      showView('chat');
      C.openViewer({ userId: o && o.userId, displayName: o && o.displayName, login: o && (o.login || o.displayName) });
    }
  };

  window.addEventListener('stelvane-chat-native-ready', function () { document.body.dataset.native = 'true'; });

  // ---- The head's controls --------------------------------------------------
  $('tabChat').addEventListener('click', function () { showView('chat'); });
  $('tabProducer').addEventListener('click', function () { showView('producer'); if (!$('producerFeed').childElementCount) call('requestCommands', []); });
  $('pinButton').addEventListener('click', function () { state.config.pinned = !state.config.pinned; C.renderConfig(); call('setPinned', [!!state.config.pinned]); });
  $('settingsButton').addEventListener('click', C.openSettings);
  $('closeButton').addEventListener('click', function () { call('requestClose', []); });
  $('chatEar').addEventListener('click', function () { call('toggle', []); });
  $('head').addEventListener('mousedown', function (e) {
    if (e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
    call('beginVerticalDrag', [Math.round(e.screenY)]);
  });

  renderTexts();
  C.renderConfig();
})();
