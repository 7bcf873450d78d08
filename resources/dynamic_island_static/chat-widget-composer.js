// The composer under the feed: what it sends to (the chat or the
// producer), the reply it answers, sending with the chat's own commands
// ("/slow 30", "/announce", custom triggers) and the program's built-in
// ones, mention and emote completion on Tab, the character count, and the
// chat modes' buttons. It needs chat-widget-core.js (state, helpers,
// bridge); it puts the streamer's message to the producer into the producer
// view (chat-widget-producer.js) and shows that view (chat-widget.js).
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, fill = C.fill, ex = C.ex, firstText = C.firstText, el = C.el;
  var call = C.call;

  var input = $('composerInput');

  function renderTarget() {
    var x = t(), b = $('targetButton');
    b.dataset.target = state.target;
    b.textContent = state.target === 'copilot' ? x.targetProducer : x.targetTwitch;
    input.placeholder = state.target === 'copilot' ? x.placeholderProducer : x.placeholderTwitch;
  }

  function setTarget(target) {
    state.target = target === 'copilot' ? 'copilot' : 'twitch';
    if (state.target === 'copilot') clearReply();
    renderTarget();
  }
  function updateCount() { $('charCount').textContent = input.value.length + '/500'; }
  function send() {
    var text = input.value.trim();
    if (!text) return;
    if (state.target === 'copilot') {
      var bubble = C.producerMessage('user', text);
      bubble.dataset.state = 'pending';
      C.showView('producer');
      call('sendMessage', ['copilot', text, '', ''], function (sent) {
        bubble.dataset.state = sent ? 'sent' : 'failed';
        if (sent) { input.value = ''; updateCount(); }
      });
      return;
    }
    var expanded = customCommand(text);
    if (expanded !== null) text = expanded.trim();
    if (runCommand(text)) { input.value = ''; updateCount(); return; }
    if (ex().allowDuplicateMessages !== false && text === state.lastSent) text += ' \u034f';
    var reply = state.replyTo ? state.replyTo.id : '';
    call('sendMessage', ['twitch', text, reply, ''], function (sent) {
      if (!sent) return;
      state.lastSent = input.value.trim();
      input.value = ''; updateCount(); clearReply();
    });
  }
  function complete() {
    var value = input.value, caret = input.selectionStart;
    var m = /(^|\s)([@:]?)(\w+)$/.exec(value.slice(0, caret));
    if (!m) return false;
    var prefix = m[2], word = m[3].toLowerCase(), pool = [];
    if (prefix !== ':' && state.config.mentionAutocompleteEnabled !== false) pool = pool.concat(Array.from(state.chatters, function (c) { return '@' + c; }));
    if (prefix !== '@' && state.config.emoteAutocompleteEnabled !== false) pool = pool.concat(state.emotes);
    var hit = pool.filter(function (c) { return c.replace(/^@/, '').toLowerCase().indexOf(word) === 0; })[0];
    if (!hit) return false;
    var start = caret - m[3].length - prefix.length;
    input.value = value.slice(0, start) + hit + ' ' + value.slice(caret);
    input.selectionStart = input.selectionEnd = start + hit.length + 1;
    return true;
  }

  // ---- Reply ----------------------------------------------------------------
  function setReply(id, user) {
    if (!id) return;
    var m = state.messages.get(id) || { text: '' };
    state.replyTo = { id: id, login: user.login };
    $('replyText').textContent = fill(t().replyingTo, { user: user.login, text: m.text.slice(0, 80) });
    $('replyBanner').hidden = false;
    setTarget('twitch');
    input.focus();
  }
  function clearReply() { state.replyTo = null; $('replyBanner').hidden = true; }

  // ---- Chat modes and commands ----------------------------------------------
  var MODE_KEYS = ['slowMode', 'followerMode', 'subscriberMode', 'emoteMode', 'uniqueChatMode'];
  function renderModes() {
    var box = $('modes'), x = t();
    box.textContent = '';
    MODE_KEYS.forEach(function (k) {
      var b = el('button', 'mode', x.modeNames[k] + (k === 'slowMode' && state.config.slowMode ? ' ' + state.config.slowModeWaitTime + 's' : ''));
      b.type = 'button';
      b.setAttribute('aria-pressed', state.config[k] ? 'true' : 'false');
      b.addEventListener('click', function () {
        var change = {}; change[k] = !state.config[k];
        if (k === 'slowMode' && change[k]) change.slowModeWaitTime = state.config.slowModeWaitTime || 30;
        if (k === 'followerMode' && change[k]) change.followerModeDuration = state.config.followerModeDuration || 0;
        call('updateChatSettings', [JSON.stringify(change)]);
      });
      box.appendChild(b);
    });
  }
  var MODE_COMMANDS = {
    slow: ['slowMode', true, 'slowModeWaitTime'], slowoff: ['slowMode', false], followers: ['followerMode', true, 'followerModeDuration'],
    followersoff: ['followerMode', false], subscribers: ['subscriberMode', true], subscribersoff: ['subscriberMode', false],
    emoteonly: ['emoteMode', true], emoteonlyoff: ['emoteMode', false], uniquechat: ['uniqueChatMode', true],
    uniquechatoff: ['uniqueChatMode', false]
  };
  var BUILTIN = ['timeout', 'untimeout', 'ban', 'unban', 'clear', 'vip', 'unvip', 'mod', 'unmod', 'raid', 'unraid',
                 'commercial', 'marker', 'shoutout', 'block', 'unblock', 'color', 'poll', 'prediction', 'w', 'whisper'];
  function customCommand(text) {
    var list = Array.isArray(state.config.chatCommands) ? state.config.chatCommands : [];
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      var trigger = typeof c === 'string' ? '' : firstText(c, ['trigger', 'command', 'name']);
      var expansion = typeof c === 'string' ? '' : firstText(c, ['text', 'response', 'value', 'message']);
      if (!trigger || !expansion || c.enabled === false) continue;
      if (state.config.chatCommandsMatchEnd ? text.slice(-trigger.length) === trigger : text.indexOf(trigger) === 0) {
        return state.config.chatCommandsMatchEnd ? text.slice(0, -trigger.length) + expansion : expansion + text.slice(trigger.length);
      }
    }
    return null;
  }
  // True when the text was a command and has been handled.
  function runCommand(text) {
    var m = /^\/(\w+)\s*([\s\S]*)$/.exec(text);
    if (!m) return false;
    var name = m[1].toLowerCase(), rest = m[2].trim();
    if (MODE_COMMANDS[name]) {
      var mc = MODE_COMMANDS[name], change = {};
      change[mc[0]] = mc[1];
      if (mc[2] && rest && !isNaN(Number(rest))) change[mc[2]] = Number(rest);
      call('updateChatSettings', [JSON.stringify(change)]);
      return true;
    }
    if (name === 'announce' || /^announce(blue|green|orange|purple)$/.test(name)) {
      var colour = name === 'announce' ? 'purple' : name.slice(8);
      call('sendAnnouncement', [rest, colour]);
      return true;
    }
    if (BUILTIN.indexOf(name) >= 0) {
      call('executeBuiltinChatCommand', [name, rest]);
      return true;
    }
    return false;
  }

  // ---- The composer's controls ----------------------------------------------
  $('targetButton').addEventListener('click', function () { setTarget(state.target === 'copilot' ? 'twitch' : 'copilot'); });
  $('sendButton').addEventListener('click', send);
  $('replyCancel').addEventListener('click', clearReply);
  $('modesButton').addEventListener('click', function () { $('modes').classList.toggle('open'); });
  $('commandsButton').addEventListener('click', function () { setTarget('copilot'); C.showView('producer'); call('requestCommands', []); });
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); send(); }
    else if (e.key === 'Tab') { if (complete()) e.preventDefault(); }
    else if (e.key === 'Escape') { clearReply(); input.blur(); }
  });
  input.addEventListener('input', updateCount);
  input.addEventListener('focus', function () { call('setComposerFocused', [true]); });
  input.addEventListener('blur', function () { call('setComposerFocused', [false]); });

  Object.assign(C, {
    MODE_KEYS: MODE_KEYS,
    renderTarget: renderTarget,
    renderModes: renderModes,
    setReply: setReply,
    setTarget: setTarget
  });
})();
