// The panel's settings: applied to the page as they arrive from the program
// (or from the form while it is open, as a preview), the settings form that
// edits them, and the idle fade. It needs chat-widget-core.js (state,
// helpers, bridge); applying settings restyles the rows already shown
// (chat-widget-rows.js), their emotes (chat-widget-content.js) and the chat
// modes' buttons (chat-widget-composer.js).
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, ex = C.ex, str = C.str, el = C.el, call = C.call;

  var feed = $('feed');

  // ---- Settings -------------------------------------------------------------
  function applyConfig(payload) {
    var c = state.config;
    Object.keys(payload || {}).forEach(function (key) {
      if (key === 'experience' && payload.experience && typeof payload.experience === 'object') {
        c.experience = Object.assign({}, c.experience, payload.experience);
      } else if (key === 'highlightRules' && payload.highlightRules && typeof payload.highlightRules === 'object') {
        c.highlightRules = Object.assign({ messages: [], users: [], badges: [], blacklistedUsers: [] }, payload.highlightRules);
      } else {
        c[key] = payload[key];
      }
    });
    renderConfig();
  }

  function renderConfig() {
    var c = state.config, x = ex(), root = document.documentElement;
    document.body.dataset.anchor = c.anchorSide === 'left' ? 'left' : 'right';
    var alpha = 1 - Math.max(0, Math.min(100, Number(c.backgroundTransparencyPercent) || 0)) / 100;
    root.style.setProperty('--bg-alpha', String(Math.max(0.2, alpha)));
    root.style.setProperty('--idle-opacity', String(Math.max(10, Number(c.idleOpacityPercent) || 55) / 100));
    root.style.setProperty('--emote', x.emoteSize === 'small' ? '20px' : x.emoteSize === 'large' ? '40px' : '28px');
    root.classList.toggle('emotes-off', x.enableEmotes === false);
    ['small', 'medium', 'large', 'off'].forEach(function (s) { root.classList.toggle('link-thumb-' + s, x.linkThumbnailSize === s); });
    root.classList.toggle('separate', !!x.separateMessages);
    root.classList.toggle('no-reply-context', c.showReplyContext === false);
    root.classList.toggle('no-reply-button', c.showReplyButton === false);
    var streamer = x.streamerMode === 'always';
    root.classList.toggle('streamer-mode', streamer);
    root.classList.toggle('hide-usercards', streamer && x.hideUsercardsInStreamerMode !== false);
    root.classList.toggle('hide-previews', streamer && x.hideLinkPreviewsInStreamerMode !== false);
    root.classList.toggle('hide-moderation', streamer && x.hideModerationInStreamerMode !== false);
    root.classList.toggle('composer-when-active', x.showInputWhenEmpty === false);
    $('pinButton').setAttribute('aria-pressed', c.pinned ? 'true' : 'false');
    $('charCount').hidden = !x.showMessageLengthWhileTyping;
    var measures = [];
    Array.prototype.forEach.call(feed.querySelectorAll('.row.chat-row'), function (row) { C.restyleRow(row, undefined, undefined, undefined, measures); });
    measures.forEach(function (m) { m.folds = m.message.scrollHeight > m.message.clientHeight + 2; });
    measures.forEach(function (m) { C.showMore(m.row, m.more, m.folds); });
    Array.prototype.forEach.call(document.querySelectorAll('img.chat-emote'), function (img) { img.src = C.emoteSrc(img.dataset); });
    C.renderModes();
    resetIdle();
  }

  // ---- Settings form --------------------------------------------------------
  // The card's backing stops at the alpha that keeps text at 4.5:1 over a
  // white scene (--text-floor in the style sheet), so the transparency
  // control ends there: every position of it shows. A stored value past it
  // (from an older form or the file) is kept as it is until the control moves.
  var MAX_SEE_THROUGH_PERCENT = 16;
  var FIELDS = [
    ['anchorSide', 'select', ['right', 'left']], ['widthPx', 'range', [300, 900, 4]], ['heightPx', 'range', [360, 1400, 4]],
    ['backgroundTransparencyPercent', 'range', [0, MAX_SEE_THROUGH_PERCENT, 1]], ['autoHideDelaySeconds', 'number', [1, 3600]],
    ['autoRevealOnEvent', 'check'], ['showTimestamps', 'check'], ['timestampFormat', 'xselect', ['h:mm', 'h:mm:ss']],
    ['enableEmotes', 'xcheck'], ['animateEmotes', 'xcheck'], ['emoteSize', 'xselect', ['small', 'default', 'large']],
    ['pauseOnHover', 'xcheck'], ['pauseOnScroll', 'xcheck'], ['showDeletedMessages', 'xcheck'],
    ['separateMessages', 'xcheck'], ['lineStyle', 'xselect', ['none', 'solid', 'dashed']],
    ['messageMaxLines', 'xselect', ['0', '3', '5', '8']], ['streamerMode', 'xselect', ['off', 'always']],
    ['linkPreviewsEnabled', 'check'], ['linkThumbnailSize', 'xselect', ['off', 'small', 'medium', 'large']],
    ['idleFadeEnabled', 'check']
  ];
  function fieldValue(f) {
    var inExp = f[1].charAt(0) === 'x', source = inExp ? ex() : state.config;
    return source[f[0]];
  }
  function buildSettings() {
    var x = t(), box = $('settingsFields');
    box.textContent = '';
    FIELDS.forEach(function (f) {
      var label = el('label', '', x.fields[f[0]] || f[0]), control, kind = f[1].replace(/^x/, '');
      if (kind === 'select') {
        control = el('select');
        f[2].forEach(function (o) { var opt = el('option', '', x.options[o] || o); opt.value = o; control.appendChild(opt); });
        control.value = str(fieldValue(f));
      } else if (kind === 'check') {
        control = el('input'); control.type = 'checkbox'; control.checked = !!fieldValue(f);
      } else {
        control = el('input'); control.type = kind; control.min = f[2][0]; control.max = f[2][1];
        if (f[2][2]) control.step = f[2][2];
        control.value = str(fieldValue(f));
      }
      control.dataset.key = f[0];
      control.dataset.exp = f[1].charAt(0) === 'x' ? 'true' : 'false';
      control.addEventListener('input', function () {
        control.dataset.touched = 'true';
        call('previewSettings', [JSON.stringify(collectSettings())]); applyConfig(collectSettings());
      });
      box.appendChild(label); box.appendChild(control);
    });
  }
  function collectSettings() {
    var out = { experience: Object.assign({}, ex()) };
    Array.prototype.forEach.call($('settingsFields').querySelectorAll('[data-key]'), function (c) {
      var v = c.type === 'checkbox' ? c.checked : c.type === 'range' || c.type === 'number' ? Number(c.value) : c.value;
      if (c.dataset.key === 'messageMaxLines') v = Number(v);
      // A range shows a stored value outside its ends at its nearest end: unmoved, the stored value stands.
      if (c.type === 'range' && c.dataset.touched !== 'true') {
        var stored = c.dataset.exp === 'true' ? ex()[c.dataset.key] : state.config[c.dataset.key];
        if (typeof stored === 'number') v = stored;
      }
      if (c.dataset.exp === 'true') out.experience[c.dataset.key] = v; else out[c.dataset.key] = v;
    });
    return out;
  }
  function openSettings() {
    state.savedConfig = JSON.parse(JSON.stringify(state.config));
    buildSettings();
    $('settingsBackdrop').hidden = false;
  }
  function closeSettings(save) {
    if (save) {
      call('updateSettings', [JSON.stringify(collectSettings())]);
    } else if (state.savedConfig) {
      call('previewSettings', [JSON.stringify(state.savedConfig)]);
      applyConfig(state.savedConfig);
    }
    $('settingsBackdrop').hidden = true;
  }

  // ---- Idle fade ------------------------------------------------------------
  function resetIdle() {
    document.body.classList.remove('idle');
    clearTimeout(state.idleTimer);
    if (state.config.idleFadeEnabled) state.idleTimer = setTimeout(function () { document.body.classList.add('idle'); }, 10000);
  }

  // The form's buttons. Any use of the page ends the idle fade, and the
  // window's focus decides whether emotes move (animateEmotesWhenFocused).
  $('settingsForm').addEventListener('submit', function (e) { e.preventDefault(); closeSettings(true); });
  $('settingsCancel').addEventListener('click', function () { closeSettings(false); });
  $('authorizeButton').addEventListener('click', function () { call('requestModerationAuthorization', []); });
  ['mousemove', 'keydown', 'wheel'].forEach(function (n) { document.addEventListener(n, resetIdle, { passive: true }); });
  window.addEventListener('focus', function () { state.focused = true; if (ex().animateEmotes === false) renderConfig(); });
  window.addEventListener('blur', function () { state.focused = false; if (ex().animateEmotes === false) renderConfig(); });

  Object.assign(C, {
    applyConfig: applyConfig,
    renderConfig: renderConfig,
    openSettings: openSettings
  });
})();
