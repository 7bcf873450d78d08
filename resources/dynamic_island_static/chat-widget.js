// The chat panel's page: shows the Twitch chat and the producer's conversation
// that the desktop program delivers through window.diduzUhatWidget.receive,
// and sends the streamer's messages, moderation, settings and requests back
// through window.diduzUhatNative. It also works without the native side
// (opened as a plain page it renders what receive is given).
(function () {
  'use strict';

  var MAX_ROWS = 500;
  var MAX_CHATTERS = 5000;
  var MAX_PREVIEWS = 200;
  var LONG_MESSAGE = 300;
  var TEXTS = window.CHAT_WIDGET_TEXTS;

  var DEFAULT_EXPERIENCE = {
    pauseOnHover: false, pauseOnScroll: true, allowDuplicateMessages: true, showMessageLengthWhileTyping: false,
    showInputWhenEmpty: true, messageOverflow: 'highlight', timestampFormat: 'h:mm', messageMaxLines: 0,
    showDeletedMessages: true, separateMessages: false, lineStyle: 'none', lineColor: '#5a4a74', enableEmotes: true,
    animateEmotes: true, animateEmotesWhenFocused: true, zeroWidthEmotes: true, emoteSize: 'default',
    removeSpacesBetweenEmotes: false, linkThumbnailSize: 'medium', streamerMode: 'off',
    hideUsercardsInStreamerMode: true, hideLinkPreviewsInStreamerMode: true, hideModerationInStreamerMode: true
  };

  var state = {
    language: 'es',
    config: {
      pinned: false, autoHideDelaySeconds: 8, anchorSide: 'right', backgroundTransparencyPercent: 16,
      idleFadeEnabled: false, idleOpacityPercent: 55, highlightTerms: [], highlightRegex: false,
      highlightCaseSensitive: false, ignoredHighlightUsers: [], nicknames: [],
      timeoutPresetsSeconds: [1, 30, 60, 300, 1800, 3600, 86400, 604800], moderationButtons: [], chatCommands: [],
      chatCommandsMatchEnd: false, slowMode: false, slowModeWaitTime: 30, followerMode: false, followerModeDuration: 0,
      subscriberMode: false, emoteMode: false, uniqueChatMode: false, linkPreviewsEnabled: false,
      linkPreviewThumbnails: false, highlightRules: { messages: [], users: [], badges: [], blacklistedUsers: [] },
      ignoredChatUsers: [], showReplyContext: true, showReplyButton: true, showTimestamps: true,
      smoothScrollOnNewMessages: true, mentionAutocompleteEnabled: true, emoteAutocompleteEnabled: true,
      experience: Object.assign({}, DEFAULT_EXPERIENCE)
    },
    savedConfig: null,
    hidden: true,
    streamId: '',
    channel: '',
    connected: null,
    statusReason: '',
    chatterCount: null,
    view: 'chat',
    target: 'twitch',
    userPaused: false,
    hoverPaused: false,
    unseen: 0,
    lastScrollIntent: 0,
    messages: new Map(), // messageId -> message data, for threads and replies
    replyTo: null,
    viewer: null,        // {userId, login, displayName, messageId}
    previews: new Map(), // url -> preview payload or 'pending', the newest MAX_PREVIEWS
    chatters: new Set(), // logins offered for mentions, oldest first, at most MAX_CHATTERS
    emotes: [],
    lastSent: '',
    focused: document.hasFocus(),
    idleTimer: 0,
    typing: null,
    tools: {}
  };

  function $(id) { return document.getElementById(id); }
  var feed = $('feed');
  var followButton = $('liveFollowButton');
  var input = $('composerInput');

  function t() { return TEXTS[state.language] || TEXTS.es; }
  function fill(text, values) {
    return String(text).replace(/\{(\w+)\}/g, function (_, k) { return values && values[k] !== undefined ? values[k] : ''; });
  }
  function ex() { return state.config.experience || DEFAULT_EXPERIENCE; }
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  function firstText(o, keys) {
    if (!o || typeof o !== 'object') return '';
    for (var i = 0; i < keys.length; i++) {
      var v = o[keys[i]];
      if (typeof v === 'string' && v.trim()) return v;
      if (typeof v === 'number') return String(v);
    }
    return '';
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  // ---- Native bridge --------------------------------------------------------
  function native() { return window.diduzUhatNative || null; }
  function call(slot, args, done) {
    var n = native();
    if (!n || typeof n[slot] !== 'function') { if (done) done(false); return false; }
    try { n[slot].apply(n, (args || []).concat([function (r) { if (done) done(r); }])); } catch (e) { if (done) done(false); }
    return true;
  }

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
    Array.prototype.forEach.call(feed.querySelectorAll('.row.chat-row'), function (row) { restyleRow(row, undefined, undefined, undefined, measures); });
    measures.forEach(function (m) { m.folds = m.message.scrollHeight > m.message.clientHeight + 2; });
    measures.forEach(function (m) { showMore(m.row, m.more, m.folds); });
    Array.prototype.forEach.call(document.querySelectorAll('img.chat-emote'), function (img) { img.src = emoteSrc(img.dataset); });
    renderModes();
    resetIdle();
  }

  // ---- Language -------------------------------------------------------------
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
    renderTarget();
    renderStatus();
    renderModes();
    renderFollowButton();
  }

  function renderTarget() {
    var x = t(), b = $('targetButton');
    b.dataset.target = state.target;
    b.textContent = state.target === 'copilot' ? x.targetProducer : x.targetTwitch;
    input.placeholder = state.target === 'copilot' ? x.placeholderProducer : x.placeholderTwitch;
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

  // ---- Time, names, badges --------------------------------------------------
  function messageTime(p) {
    var v = p.timestamp || p.sentAt || p.tmiSentTs || p.createdAt;
    var d = v ? new Date(typeof v === 'number' || /^\d+$/.test(String(v)) ? Number(v) : v) : new Date();
    return isNaN(d.getTime()) ? new Date() : d;
  }
  // In the interface language's own clock: "21:45" in Spanish, "9:45 PM" in English.
  // Building a formatter is far dearer than using one: one per language and format.
  // Using one still costs: the rows of one minute (one second) share the text.
  var timeFormats = {}, lastTime = { key: '', at: NaN, text: '' };
  function formatTime(d) {
    var seconds = ex().timestampFormat === 'h:mm:ss', locale = state.language === 'en' ? 'en-US' : 'es-ES';
    var key = locale + (seconds ? ':s' : ''), at = Math.floor(d.getTime() / (seconds ? 1000 : 60000));
    if (lastTime.key === key && lastTime.at === at) return lastTime.text;
    if (!timeFormats[key]) {
      var options = { hour: 'numeric', minute: '2-digit' };
      if (seconds) options.second = '2-digit';
      timeFormats[key] = new Intl.DateTimeFormat(locale, options);
    }
    lastTime = { key: key, at: at, text: timeFormats[key].format(d) };
    return lastTime.text;
  }
  var PALETTE = ['#ff8fa3', '#ffb86b', '#ffe066', '#8ce99a', '#63e6be', '#74c0fc', '#91a7ff', '#b197fc', '#f783ac', '#e599f7'];
  function readableColour(colour, key) {
    var m = /^#?([0-9a-f]{6})$/i.exec(str(colour).trim());
    if (!m) {
      var h = 0;
      for (var i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) >>> 0;
      return PALETTE[h % PALETTE.length];
    }
    var n = parseInt(m[1], 16), r = n >> 16, g = (n >> 8) & 255, b = n & 255;
    var lum = 0.299 * r + 0.587 * g + 0.114 * b;
    if (lum < 150) { var k = 150 / Math.max(lum, 1); r = Math.min(255, r * k + 50); g = Math.min(255, g * k + 50); b = Math.min(255, b * k + 50); }
    return 'rgb(' + Math.round(r) + ',' + Math.round(g) + ',' + Math.round(b) + ')';
  }
  function userOf(p) {
    var u = p.user;
    if (typeof u === 'string') u = { login: u };
    u = u && typeof u === 'object' ? u : {};
    var login = firstText(u, ['login', 'userLogin', 'name', 'username']) || firstText(p, ['userLogin', 'login', 'username']);
    var display = firstText(u, ['displayName', 'display_name', 'name']) || firstText(p, ['displayName', 'userName']) || login;
    return {
      id: firstText(u, ['id', 'userId']) || firstText(p, ['userId']),
      login: login || display,
      displayName: display || login,
      color: u.color || p.color || '',
      badges: u.badges || p.badges || []
    };
  }
  function badgeList(badges) {
    if (Array.isArray(badges)) {
      return badges.map(function (b) {
        return typeof b === 'string' ? { id: b } : { id: firstText(b, ['setId', 'set_id', 'id', 'name']), url: b.imageUrl || b.image_url || '', title: b.title || '' };
      });
    }
    if (badges && typeof badges === 'object') return Object.keys(badges).map(function (k) { return { id: k }; });
    return [];
  }
  var BADGE_LETTERS = { broadcaster: ['broadcaster', 'B'], moderator: ['moderator', 'M'], vip: ['vip', 'V'], subscriber: ['subscriber', 'S'] };
  // A channel shows the same few badges and emotes over and over: each is
  // built once, and a row gets a copy of it (copies of one image address
  // share one download and one decoded picture).
  var MAX_NODE_TEMPLATES = 500;
  function templateCache() {
    var nodes = new Map();
    return function (key, build) {
      var node = nodes.get(key);
      if (!node) {
        node = build();
        nodes.set(key, node);
        if (nodes.size > MAX_NODE_TEMPLATES) nodes.delete(nodes.keys().next().value);
      }
      return node;
    };
  }
  var badgeTemplate = templateCache(), emoteTemplate = templateCache();
  function badgeNode(b) {
    var key = str(b.url) + '\n' + str(b.id) + '\n' + str(b.title);
    return badgeTemplate(key, function () { return buildBadge(b); }).cloneNode(true);
  }
  function buildBadge(b) {
    if (/^https?:/.test(str(b.url))) {
      var img = el('img', 'badge');
      img.src = b.url; img.alt = b.id; img.title = b.title || b.id; img.width = 14; img.height = 14; img.decoding = 'async';
      return img;
    }
    var known = Object.prototype.hasOwnProperty.call(BADGE_LETTERS, b.id) ? BADGE_LETTERS[b.id] : null;
    var span = el('span', 'badge ' + (known ? known[0] : 'other'), known ? known[1] : str(b.id).charAt(0).toUpperCase());
    span.title = b.title || b.id;
    return span;
  }

  // ---- Highlight rules ------------------------------------------------------
  // Every message is tried against every rule: each rule's expression is
  // compiled once (null for one that does not compile), not once a message.
  var MAX_MATCHERS = 1000, matchers = new Map();
  function matcher(key, source, flags) {
    if (matchers.has(key)) return matchers.get(key);
    var re = null;
    try { re = new RegExp(source, flags); } catch (e) { re = null; }
    if (matchers.size >= MAX_MATCHERS) matchers.clear();
    matchers.set(key, re);
    return re;
  }
  function matches(pattern, value, regex, caseSensitive, whole) {
    pattern = str(pattern); value = str(value);
    if (!pattern) return false;
    var re;
    if (regex) {
      re = matcher((caseSensitive ? 'r:' : 'ri:') + pattern, pattern, caseSensitive ? '' : 'i');
      return !!re && re.test(value);
    }
    if (!caseSensitive) { pattern = pattern.toLowerCase(); value = value.toLowerCase(); }
    if (whole) return pattern === value;
    var escaped = pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    re = matcher('w:' + pattern, '(^|[^\\w])' + escaped + '($|[^\\w])', '');
    return !!re && re.test(value);
  }
  function enabledRules(list) {
    return (Array.isArray(list) ? list : []).filter(function (r) { return r && r.enabled !== false && str(r.pattern); });
  }
  function highlightFor(user, text, badges) {
    var c = state.config, rules = c.highlightRules || {};
    var names = [user.login, user.displayName];
    function nameHit(r) {
      return names.some(function (n) { return matches(r.pattern, n, !!r.regex, !!r.caseSensitive, true); });
    }
    if (enabledRules(rules.blacklistedUsers).some(nameHit)) return null;
    if ((c.ignoredHighlightUsers || []).some(function (n) { return names.some(function (m) { return str(m).toLowerCase() === str(n).toLowerCase(); }); })) return null;
    var hit = enabledRules(rules.users).filter(nameHit)[0];
    if (!hit) hit = enabledRules(rules.messages).filter(function (r) { return matches(r.pattern, text, !!r.regex, !!r.caseSensitive, false); })[0];
    if (!hit) {
      var ids = badges.map(function (b) { return b.id; });
      hit = enabledRules(rules.badges).filter(function (r) { return ids.some(function (id) { return matches(r.pattern, id, !!r.regex, !!r.caseSensitive, true); }); })[0];
    }
    if (hit) return hit;
    var terms = (c.highlightTerms || []).concat(c.nicknames || []);
    for (var i = 0; i < terms.length; i++) {
      if (matches(terms[i], text, !!c.highlightRegex, !!c.highlightCaseSensitive, false)) return { color: '#ffd45d' };
    }
    return null;
  }
  function rgbaOf(hex, a) {
    var m = /^#?([0-9a-f]{6})$/i.exec(str(hex));
    if (!m) return 'rgba(255,212,93,' + a + ')';
    var n = parseInt(m[1], 16);
    return 'rgba(' + (n >> 16) + ',' + ((n >> 8) & 255) + ',' + (n & 255) + ',' + a + ')';
  }

  // ---- Message content ------------------------------------------------------
  function emoteSrc(d) {
    var x = ex();
    var animate = x.animateEmotes !== false || (x.animateEmotesWhenFocused !== false && state.focused);
    var format = animate ? 'default' : 'static';
    var scale = x.emoteSize === 'large' ? '3.0' : '2.0';
    if (/^https?:\/\//.test(str(d.url))) return d.url.replace(/\/(default|static|animated)\//, '/' + format + '/');
    return 'https://static-cdn.jtvnw.net/emoticons/v2/' + encodeURIComponent(d.emoteId) + '/' + format + '/dark/' + scale;
  }
  function emoteNode(name, id, url) {
    var token = emoteTemplate(name + '\n' + id + '\n' + url, function () { return buildEmote(name, id, url); });
    // The address follows the settings of the moment (animation, size).
    var img = token.firstChild, src = emoteSrc(img.dataset);
    if (img.getAttribute('src') !== src) img.src = src;
    return token.cloneNode(true);
  }
  function buildEmote(name, id, url) {
    var token = el('span', 'chat-emote-token');
    var img = el('img', 'chat-emote');
    img.dataset.emoteId = str(id);
    if (url) img.dataset.url = url;
    img.alt = name; img.title = name; img.loading = 'lazy'; img.decoding = 'async';
    img.src = emoteSrc(img.dataset);
    token.appendChild(img);
    token.appendChild(el('span', 'chat-emote-label', name));
    return token;
  }
  var LINK = /\bhttps?:\/\/[^\s<>"']+/gi;
  function appendText(target, text, links) {
    var last = 0, m;
    LINK.lastIndex = 0;
    while ((m = LINK.exec(text))) {
      appendWords(target, text.slice(last, m.index));
      var url = m[0].replace(/[),.!?]+$/, '');
      var a = el('a', 'chat-link', url);
      a.href = url; a.dataset.url = url;
      target.appendChild(a);
      links.push(url);
      last = m.index + url.length;
      LINK.lastIndex = last;
    }
    appendWords(target, text.slice(last));
  }
  function appendWords(target, text) {
    if (!text) return;
    var parts = text.split(/(@\w+)/);
    parts.forEach(function (part) {
      if (!part) return;
      if (/^@\w+$/.test(part)) target.appendChild(el('span', 'mention', part));
      else target.appendChild(document.createTextNode(part));
    });
  }
  function renderContent(target, p, links) {
    var fragments = Array.isArray(p.fragments) && p.fragments.length ? p.fragments : [{ type: 'text', text: str(p.text) }];
    var x = ex();
    fragments.forEach(function (f, i) {
      if (!f) return;
      if (f.type === 'emote' && f.emote) {
        target.appendChild(emoteNode(str(f.text || f.emote.name), str(f.emote.id), f.emote.imageUrl || f.emote.url || ''));
        return;
      }
      var text = str(f.text);
      if (x.removeSpacesBetweenEmotes && !text.trim()) {
        var prev = fragments[i - 1], next = fragments[i + 1];
        if (prev && next && prev.type === 'emote' && next.type === 'emote') return;
      }
      if (f.type === 'mention') { target.appendChild(el('span', 'mention', text)); return; }
      appendText(target, text, links);
    });
  }

  // ---- Feed rows ------------------------------------------------------------
  function atBottom() { return feed.scrollHeight - feed.scrollTop - feed.clientHeight < 24; }
  function live() { return !state.userPaused && !state.hoverPaused; }
  // One scroll per frame, however many rows arrived in it: each read of the
  // feed's height would lay out all its rows again. The frame's layout is
  // done by then, so where the top rows sit is read there as well, for the
  // rows that leave the feed before the next frame.
  // The slack is given back there too (slackDue): done where the rows go
  // in, it would lay the feed out once more before the frame does.
  var frameQueued = false, slackDue = false;
  function scrollToEnd(now) {
    if (now) { feed.scrollTop = feed.scrollHeight; measured = null; return; }
    if (frameQueued) return;
    frameQueued = true;
    requestAnimationFrame(function () {
      frameQueued = false;
      var stick = live();
      if (slackDue) {
        slackDue = false;
        // At the end of the feed the view goes to its end anyway: nothing to keep in place.
        if (stick) dropSlack(); else releaseSlack();
      }
      if (stick) feed.scrollTop = feed.scrollHeight;
      measureTop();
    });
  }
  // A row that leaves the top of the feed hands the room it took to the next
  // shown row, as extra top margin, so the rows that stay keep their place:
  // the engine then moves the drawn feed and draws only the new row, instead
  // of drawing every visible row again one row higher. The slack goes back in
  // one step once it passes two screenfuls, as soon as the oldest rows come
  // into sight, or after rows were cleared by other code.
  var slackRow = null, slack = 0;
  // scrollTop, when the caller has just read it on a clean layout.
  function dropSlack() {
    if (slackRow) slackRow.style.marginTop = '';
    slackRow = null;
    slack = 0;
    measured = null;
  }
  function releaseSlack(scrollTop) {
    if (!slackRow) return;
    var row = slackRow, shown = row.isConnected && !row.hidden;
    var top = shown ? (scrollTop === undefined ? feed.scrollTop : scrollTop) - slack : 0;
    row.style.marginTop = '';
    slackRow = null;
    slack = 0;
    measured = null;
    if (shown) feed.scrollTop = Math.max(0, top);
  }
  function marginTop(row) { return parseFloat(getComputedStyle(row).marginTop) || 0; }
  function forgetRow(row) {
    if (row.dataset.messageId) state.messages.delete(row.dataset.messageId);
    if (row === slackRow) { slackRow = null; slack = 0; }
    row.remove();
  }
  // Rows go into the feed as their events arrive; what the rows of one task
  // need together (the oldest past the cap dropped, their room handed on) is
  // done once after the task's last event. Where the top rows sit was read
  // on the layout of the last frame (rows added at the end since then move
  // none of them), so a batch of messages costs no layout of its own: the
  // frame's layout is the only one. Anything else that may move the top rows
  // forgets that reading. A script brings at most 100 events, so at most 100
  // rows leave at once.
  var MEASURED_ROWS = 101;
  var tidyQueued = false, measured = null;
  function measureTop() {
    measured = null;
    if (feed.childElementCount < MAX_ROWS) return;
    var tops = new Map(), row = feed.firstElementChild;
    for (var i = 0; i < MEASURED_ROWS && row; i++, row = row.nextElementSibling) {
      if (!row.hidden) tops.set(row, row.getBoundingClientRect().top);
    }
    measured = { scrollTop: feed.scrollTop, seen: feed.clientHeight, tops: tops };
  }
  function tidyLater() {
    if (tidyQueued) return;
    tidyQueued = true;
    Promise.resolve().then(tidy);
  }
  function tidy() {
    tidyQueued = false;
    var was = measured;
    var count = feed.childElementCount;
    // Below the cap nothing is trimmed: rows cleared by other code leave no gap.
    if (count <= MAX_ROWS) { if (slackRow && count < MAX_ROWS) releaseSlack(); return; }
    var old = [], row = feed.firstElementChild;
    for (var i = count - MAX_ROWS; i > 0 && row; i--) { old.push(row); row = row.nextElementSibling; }
    var first = null;
    for (var k = 0; k < old.length && !first; k++) if (!old[k].hidden) first = old[k];
    var next = row;
    while (next && next.hidden) next = next.nextElementSibling;
    // The room from the feed's top (the first old row's own margin included)
    // to the next shown row's top; read afresh only for rows that came in
    // above the measured ones. The rows that stay keep their place, so the
    // reading stays good for the next task.
    var known = !!was && !!first && !!next && was.tops.has(first) && was.tops.has(next);
    var top = known ? was.scrollTop : feed.scrollTop, seen = known ? was.seen : feed.clientHeight;
    var keep = !!first && !!next;
    var room = !keep ? 0 : known ? was.tops.get(next) - was.tops.get(first)
      : next.getBoundingClientRect().top - first.getBoundingClientRect().top;
    var margin = keep ? room + marginTop(first) : 0;
    var base = keep ? marginTop(next) : 0;
    old.forEach(forgetRow);
    if (keep && isFinite(margin) && margin > base) {
      if (slackRow && slackRow !== next) slackRow.style.marginTop = '';
      next.style.marginTop = margin + 'px';
      slackRow = next;
      slack = margin - base;
    }
    // The rows above the view took exactly the room they leave: scrollTop is unchanged.
    if (slack > 2 * seen || top < slack + seen) { slackDue = true; scrollToEnd(); }
  }
  function rowTime(row) { return Number(row.dataset.time) || 0; }
  // Each row goes where its time belongs, so history that arrives after live
  // messages lands above them; rows of the same time keep their arrival order.
  var arrivals = 0;
  // Each change of the feed costs the engine and the program a frame (the
  // feed's style, layout and paint, then the window composited again), and a
  // busy channel sends far more messages a second than a reader can follow.
  // A frame costs about the same for one new row as for ten: laying out the
  // full feed is most of it. So while rows come quickly, those of the last
  // FEED_UPDATE_MS wait and go in together, in one frame (ten updates a
  // second still read as live); a row after a quiet spell goes in at once.
  // Anything else the page is told first puts the waiting rows in, so that
  // a deletion, a clear or a restyle finds every row it names. While rows
  // wait, the feed says so (data-waiting).
  var FEED_UPDATE_MS = 100;
  var waitingRows = [], lastFeedUpdate = -Infinity, flushTimer = 0;
  function appendRow(row) {
    if (!row.dataset.time) row.dataset.time = String(Date.now());
    var now = performance.now();
    if (!waitingRows.length && now - lastFeedUpdate >= FEED_UPDATE_MS) {
      lastFeedUpdate = now;
      insertRow(row);
      return;
    }
    waitingRows.push(row);
    if (flushTimer) return;
    feed.dataset.waiting = 'true';
    flushTimer = setTimeout(flushRows, Math.max(0, lastFeedUpdate + FEED_UPDATE_MS - now));
  }
  function flushRows() {
    if (flushTimer) { clearTimeout(flushTimer); flushTimer = 0; }
    if (!waitingRows.length) return;
    var rows = waitingRows;
    waitingRows = [];
    delete feed.dataset.waiting;
    lastFeedUpdate = performance.now();
    // The rows that go after every row shown (as a rule, all of them) go in
    // at once; a row of an earlier time goes to its place on its own.
    var tail = [], lastAt = feed.lastElementChild ? rowTime(feed.lastElementChild) : -Infinity;
    for (var i = 0; i < rows.length; i++) {
      var at = rowTime(rows[i]);
      if (at >= lastAt) { tail.push(rows[i]); lastAt = at; continue; }
      placeAll(tail);
      tail = [];
      placeAll([rows[i]]);
      lastAt = feed.lastElementChild ? rowTime(feed.lastElementChild) : -Infinity;
    }
    placeAll(tail);
  }
  // One row that cannot go in costs only itself.
  function placeAll(rows) {
    if (!rows.length) return;
    try { placeRows(rows, rows.length === 1 ? placeOf(rows[0]) : null); return; } catch (e) { if (rows.length === 1) { console.error('[CHAT] row: ' + e); return; } }
    rows.forEach(function (row) {
      try { insertRow(row); } catch (e) { console.error('[CHAT] row: ' + e); }
    });
  }
  function insertRow(row) { placeRows([row], placeOf(row)); }
  // The row the new one goes right before (none: at the end).
  function placeOf(row) {
    var at = rowTime(row), before = null, prev = feed.lastElementChild;
    while (prev && rowTime(prev) > at) { before = prev; prev = prev.previousElementSibling; }
    return before;
  }
  function placeRows(rows, before) {
    var stick = live();
    // Right before the row that carries the slack, the new row would sit above that room.
    if (before && before === slackRow) releaseSlack();
    if (before) measured = null;
    for (var i = 0; i < rows.length; i++) if (arrivals++ % 2) rows[i].classList.add('alt');
    if (rows.length === 1) {
      feed.insertBefore(rows[0], before);
    } else {
      var batch = document.createDocumentFragment();
      for (var k = 0; k < rows.length; k++) batch.appendChild(rows[k]);
      feed.insertBefore(batch, before);
    }
    tidyLater();
    if (stick || !measured) scrollToEnd();
    if (!stick && state.userPaused) { state.unseen += rows.length; renderFollowButton(); }
    if (state.hidden) document.body.classList.add('has-unread');
  }
  function renderFollowButton() {
    followButton.classList.toggle('visible', state.userPaused);
    followButton.textContent = state.unseen ? fill(t().newMessages, { n: state.unseen }) : t().resume;
  }
  function resume() {
    state.userPaused = false; state.unseen = 0;
    scrollToEnd(true);
    renderFollowButton();
  }

  // The rows already shown read their times on the new language's clock too.
  function retimeRows() {
    flushRows();
    Array.prototype.forEach.call(document.querySelectorAll('.row.chat-row > .time, .row.chat-row .time'), function (time) {
      var row = time.closest('.row');
      if (row && row.dataset.time) time.textContent = formatTime(new Date(Number(row.dataset.time)));
    });
  }
  // A new row names its parts; a row already shown finds them. Whether a row
  // overflows its line limit is a measurement: given `measures`, the rows
  // that need one are left in it for the caller to measure together, after
  // every row's change (one layout, not one per row).
  function restyleRow(row, time, message, more, measures) {
    var x = ex(), c = state.config;
    if (row.isConnected) measured = null;
    // Inline style only where a row needs one: a row without it shares the
    // computed style of its like, which keeps each new row's style cheap.
    var border = x.lineStyle === 'solid' || x.lineStyle === 'dashed' ? '1px ' + x.lineStyle + ' ' + (x.lineColor || '#5a4a74') : '';
    if (row.style.borderTop !== border) row.style.borderTop = border;
    if (time === undefined) time = row.querySelector('.time');
    if (time) {
      time.hidden = c.showTimestamps === false;
      time.textContent = formatTime(new Date(Number(row.dataset.time) || Date.now()));
    }
    if (message === undefined) message = row.querySelector('.message');
    if (message) {
      var long = message.textContent.length >= LONG_MESSAGE;
      var maxLines = Number(x.messageMaxLines) || 0;
      message.classList.toggle('long-message', long);
      var clamp = maxLines > 0 ? maxLines : long ? 4 : 0;
      var collapsed = clamp > 0 && row.dataset.expanded !== 'true' && (long || maxLines > 0);
      if (collapsed) message.style.setProperty('--clamp', String(clamp));
      else if (message.style.length) message.style.removeProperty('--clamp');
      message.classList.toggle('collapsed', collapsed);
      row.classList.toggle('long-highlight', long && x.messageOverflow === 'highlight');
      if (more === undefined) more = row.querySelector('.more');
      if (!long && maxLines > 0 && (measures || !row.isConnected)) {
        var check = { row: row, message: message, more: more };
        if (measures) measures.push(check); else checkFoldLater(check);
      } else showMore(row, more, long || (maxLines > 0 && message.scrollHeight > message.clientHeight + 2));
    }
    if (row.dataset.deleted === 'true') row.hidden = x.showDeletedMessages === false;
  }

  // Every chat row starts as a copy of one skeleton (time, name, separator,
  // message): one clone is far cheaper than building the same elements one
  // call at a time. Clicks on its parts are handled by the list that holds
  // it (rowClicks), so a row carries no listener of its own.
  var rowSkeleton = null;
  function newRow(kind) {
    if (!rowSkeleton) {
      rowSkeleton = el('div', 'row chat-row');
      rowSkeleton.appendChild(el('span', 'time'));
      rowSkeleton.appendChild(el('span', 'name'));
      rowSkeleton.appendChild(document.createTextNode(': '));
      rowSkeleton.appendChild(el('span', 'message'));
    }
    var copy = rowSkeleton.cloneNode(true);
    if (kind) copy.className = 'row chat-row ' + kind;
    return copy;
  }
  // A new row is measured once it is in the feed, in the frame's own layout.
  var foldChecks = [], foldFrame = false;
  function checkFoldLater(check) {
    foldChecks.push(check);
    if (foldFrame) return;
    foldFrame = true;
    requestAnimationFrame(function () {
      foldFrame = false;
      var checks = foldChecks.filter(function (c) { return c.row.isConnected; });
      // Rows still waiting to go in are measured in a later frame.
      foldChecks = foldChecks.filter(function (c) { return !c.row.isConnected && waitingRows.indexOf(c.row) >= 0; });
      if (foldChecks.length) checkFoldLater(foldChecks.pop());
      checks.forEach(function (c) { c.folds = c.message.scrollHeight > c.message.clientHeight + 2; });
      checks.forEach(function (c) { showMore(c.row, c.row.querySelector('.more'), c.folds); });
    });
  }
  function showMore(row, more, folds) {
    if (more) more.hidden = !folds;
    else if (folds) addMore(row);
  }
  // A row gets its "more" only once it has something to fold: most rows never do.
  function addMore(row) {
    var more = el('button', 'more', t().showMore);
    more.type = 'button';
    row.insertBefore(more, row.querySelector(':scope > .tools'));
    return more;
  }
  function chatRow(p, kind, user) {
    user = user || userOf(p);
    var text = str(p.text) || (Array.isArray(p.fragments) ? p.fragments.map(function (f) { return str(f && f.text); }).join('') : '');
    var id = firstText(p, ['messageId', 'id']);
    var badges = badgeList(user.badges);
    var row = newRow(kind);
    var time = row.firstChild, name = time.nextSibling, separator = name.nextSibling;
    var message = separator.nextSibling;
    if (id) row.dataset.messageId = id;
    row.dataset.userId = user.id;
    row.dataset.login = user.login;
    row.dataset.time = String(messageTime(p).getTime());
    var hit = highlightFor(user, text, badges);
    row.dataset.highlighted = hit ? 'true' : 'false';
    if (hit) {
      row.style.setProperty('--hl', hit.color || '#ffd45d');
      row.style.setProperty('--hl-bg', rgbaOf(hit.color || '#ffd45d', 0.14));
      if (hit.showWidget || hit.flash || hit.playSound) call('notifyHighlight', [!!hit.showWidget, !!hit.flash, !!hit.playSound]);
    }
    var parentId = firstText(p, ['replyParentMessageId', 'parentMessageId']) || firstText(p.reply || {}, ['parentMessageId', 'messageId']);
    if (parentId) {
      row.dataset.parentId = parentId;
      var parentUser = firstText(p, ['replyParentUserLogin', 'replyParentDisplayName']) || firstText(p.reply || {}, ['parentUserLogin', 'parentDisplayName', 'userLogin']);
      var parentText = firstText(p, ['replyParentMessageBody']) || firstText(p.reply || {}, ['parentMessageBody', 'text']);
      var parent = state.messages.get(parentId);
      row.insertBefore(el('div', 'reply-context', '↪ @' + (parentUser || (parent && parent.login) || '…') + ': ' + (parentText || (parent && parent.text) || '')), time);
    }
    for (var i = 0; i < badges.length; i++) row.insertBefore(badgeNode(badges[i]), name);
    name.textContent = user.displayName || user.login || '?';
    name.style.color = readableColour(user.color, user.login);
    if (p.isAction) separator.nodeValue = ' ';
    var links = [];
    renderContent(message, p, links);
    if (id) state.messages.set(id, { id: id, login: user.login, userId: user.id, text: text, payload: p, parentId: parentId });
    restyleRow(row, time, message, null);
    requestPreviews(row, links);
    return row;
  }
  // The clicks on a row's own parts, for every row the list holds: its reply
  // context opens the thread, its name the viewer card, "more" folds it.
  function rowClicks(list) {
    list.addEventListener('click', function (e) {
      var part = e.target.closest && e.target.closest('.reply-context, .name, .more');
      var row = part && part.parentNode;
      if (!row || !row.classList || !row.classList.contains('chat-row') || !list.contains(row)) return;
      if (part.classList.contains('reply-context')) {
        openThread(row.dataset.parentId);
      } else if (part.classList.contains('name')) {
        // A row's name shows its display name, or its login when it has none.
        var login = row.dataset.login || '';
        openViewer({ userId: row.dataset.userId || '', login: login, displayName: login ? part.textContent : '', messageId: row.dataset.messageId || '' });
      } else {
        row.dataset.expanded = row.dataset.expanded === 'true' ? 'false' : 'true';
        part.textContent = row.dataset.expanded === 'true' ? t().showLess : t().showMore;
        restyleRow(row);
      }
    });
  }

  // A row's hover tools are built the first time the pointer comes over it:
  // most rows are never hovered, and each would carry a handful of buttons.
  var TOOLS_ROOM_PX = 30;
  function addToolsOnHover(list) {
    list.addEventListener('mouseover', function (e) {
      var row = e.target.closest && e.target.closest('.row.chat-row');
      if (!row || !list.contains(row)) return;
      // Above the row when the list shows room for the tools there, else below it.
      row.classList.toggle('tools-below', row.getBoundingClientRect().top - list.getBoundingClientRect().top < TOOLS_ROOM_PX);
      if (row.querySelector(':scope > .tools')) return;
      row.appendChild(rowTools(row.dataset.messageId || '', { id: row.dataset.userId || '', login: row.dataset.login || '' }));
    });
  }
  function rowTools(id, user) {
    var x = t(), tools = el('div', 'tools');
    function add(cls, label, fn) {
      var b = el('button', cls, label);
      b.type = 'button';
      b.addEventListener('click', function (e) { e.stopPropagation(); fn(); });
      tools.appendChild(b);
    }
    add('reply', x.reply, function () { setReply(id, user); });
    var presets = state.config.timeoutPresetsSeconds || [];
    var quick = presets.indexOf(600) >= 0 ? 600 : presets[Math.min(3, presets.length - 1)] || 600;
    add('mod-actions', x.del, function () { moderate('delete', user.id, id, 0); });
    add('mod-actions', fill(x.timeout, { d: duration(quick) }), function () { moderate('timeout', user.id, id, quick); });
    add('mod-actions', x.ban, function () { moderate('ban', user.id, id, 0); });
    (state.config.moderationButtons || []).forEach(function (m) {
      var action = typeof m === 'string' ? m : firstText(m, ['action']);
      if (!action) return;
      var secs = typeof m === 'object' ? Number(m.durationSeconds || m.duration) || 0 : 0;
      add('mod-actions', (typeof m === 'object' && firstText(m, ['label'])) || action, function () { moderate(action, user.id, id, secs); });
    });
    return tools;
  }
  function duration(s) {
    s = Number(s) || 0;
    if (s >= 86400) return Math.round(s / 86400) + 'd';
    if (s >= 3600) return Math.round(s / 3600) + 'h';
    if (s >= 60) return Math.round(s / 60) + 'm';
    return s + 's';
  }
  function moderate(action, userId, messageId, secs) {
    call('moderateMessage', [action, str(userId), str(messageId), Number(secs) || 0, '']);
  }

  function noticeRow(kind, title, text, extra) {
    var row = el('div', 'row ' + kind);
    if (title) row.appendChild(el('div', 'row-title', title));
    if (text) row.appendChild(el('div', 'row-text', text));
    if (extra) row.appendChild(extra);
    return row;
  }

  function addChatMessage(p) {
    var user = userOf(p);
    var ignored = (state.config.ignoredChatUsers || []).some(function (n) { return str(n).toLowerCase() === str(user.login).toLowerCase(); });
    if (ignored) return;
    if (!str(p.text) && !(Array.isArray(p.fragments) && p.fragments.length)) return;
    var id = firstText(p, ['messageId', 'id']);
    if (id && state.messages.has(id)) return;
    appendRow(chatRow(p, '', user));
    addChatter(user.login);
  }
  // The names offered for mentions: the last MAX_CHATTERS new ones, the
  // oldest leaving first, so that hours of a busy chat (or a channel's
  // whole viewer list) do not grow the list forever.
  function addChatter(login) {
    if (!login || state.chatters.has(login)) return;
    state.chatters.add(login);
    if (state.chatters.size > MAX_CHATTERS) state.chatters.delete(state.chatters.values().next().value);
  }
  function cssEscape(v) { return window.CSS && CSS.escape ? CSS.escape(v) : str(v).replace(/["\\]/g, '\\$&'); }
  function rowById(id) { return id ? feed.querySelector('.row.chat-row[data-message-id="' + cssEscape(id) + '"]') : null; }

  function markDeleted(id) {
    var row = rowById(id);
    if (!row) return;
    row.dataset.deleted = 'true';
    row.classList.add('deleted');
    var m = row.querySelector('.message');
    if (m) m.dataset.deletedLabel = t().deleted;
    restyleRow(row);
  }

  // ---- Link previews --------------------------------------------------------
  function previewsAllowed() {
    var x = ex();
    return state.config.linkPreviewsEnabled && !(x.streamerMode === 'always' && x.hideLinkPreviewsInStreamerMode !== false);
  }
  function requestPreviews(row, links) {
    if (!links.length || !previewsAllowed()) return;
    links.slice(0, 2).forEach(function (url) {
      var known = state.previews.get(url);
      if (known && known !== 'pending') { attachPreview(row, url, known); return; }
      if (known) return;
      keepPreview(url, 'pending');
      var thumbs = !!state.config.linkPreviewThumbnails && ex().linkThumbnailSize !== 'off';
      call('requestLinkPreview', [url, thumbs]);
    });
  }
  // The previews of the newest links: a link seen again after its preview
  // left is simply asked for again.
  function keepPreview(url, p) {
    state.previews.delete(url);
    state.previews.set(url, p);
    if (state.previews.size > MAX_PREVIEWS) state.previews.delete(state.previews.keys().next().value);
  }
  function attachPreview(row, url, p) {
    if (row.querySelector('.link-preview[data-url="' + cssEscape(url) + '"]')) return;
    var box = el('div', 'link-preview');
    box.dataset.url = url;
    var image = firstText(p, ['thumbnailUrl', 'thumbnail', 'image', 'imageUrl']);
    if (image && /^https?:\/\//.test(image)) { var img = el('img'); img.src = image; img.alt = ''; box.appendChild(img); }
    var body = el('div');
    body.appendChild(el('div', 'link-preview-title', firstText(p, ['title', 'siteName']) || url));
    var d = firstText(p, ['description', 'text']);
    if (d) body.appendChild(el('div', 'link-preview-text', d));
    box.appendChild(body);
    box.addEventListener('click', function () { call('openExternalUrl', [url]); });
    var message = row.querySelector('.message');
    row.insertBefore(box, message ? message.nextSibling : null);
  }
  function onPreview(p) {
    var url = firstText(p, ['url', 'requestedUrl']);
    if (!url) return;
    keepPreview(url, p);
    Array.prototype.forEach.call(feed.querySelectorAll('.row.chat-row'), function (row) {
      if (row.querySelector('a.chat-link[data-url="' + cssEscape(url) + '"]')) attachPreview(row, url, p);
    });
  }

  // ---- Viewer card ----------------------------------------------------------
  function openViewer(v) {
    if (!v || (!v.userId && !v.login)) return;
    var x = t();
    state.viewer = { userId: str(v.userId), login: str(v.login), displayName: str(v.displayName || v.login), messageId: str(v.messageId) };
    $('viewerName').textContent = state.viewer.displayName || state.viewer.login;
    $('viewerLogin').textContent = state.viewer.login ? '@' + state.viewer.login : '';
    $('viewerAvatar').hidden = true;
    $('viewerFacts').textContent = '';
    $('viewerState').textContent = state.viewer.userId ? x.loadingProfile : '';
    $('viewerModal').dataset.profile = state.viewer.userId ? 'loading' : '';
    renderViewerActions();
    $('viewerModalBackdrop').classList.add('open');
    if (state.viewer.userId) call('requestViewerProfile', [state.viewer.userId]);
    else if (state.viewer.login) call('lookupUser', [state.viewer.login]);
  }
  function closeViewer() { $('viewerModalBackdrop').classList.remove('open'); state.viewer = null; }
  function renderViewerActions() {
    var x = t(), v = state.viewer, actions = $('viewerActions'), mod = $('viewerMod');
    actions.textContent = ''; mod.textContent = '';
    function button(parent, label, fn, cls) {
      var b = el('button', cls || '', label); b.type = 'button'; b.addEventListener('click', fn); parent.appendChild(b);
    }
    if (v.userId) button(actions, x.follow, function () { call('followUser', [v.userId]); });
    if (v.login) {
      button(actions, x.openChannel, function () { call('openExternalUrl', ['https://www.twitch.tv/' + encodeURIComponent(v.login)]); });
      button(actions, x.streamlink, function () { call('openStreamlink', [v.login]); });
    }
    if (!v.userId) return;
    (state.config.timeoutPresetsSeconds || []).slice(0, 6).forEach(function (s) {
      button(mod, fill(x.timeout, { d: duration(s) }), function () { moderate('timeout', v.userId, v.messageId, s); });
    });
    if (v.messageId) button(mod, x.del, function () { moderate('delete', v.userId, v.messageId, 0); });
    button(mod, x.ban, function () { moderate('ban', v.userId, v.messageId, 0); }, 'danger');
    button(mod, x.unban, function () { moderate('unban', v.userId, '', 0); });
  }
  function renderProfile(profile) {
    var x = t(), facts = $('viewerFacts');
    facts.textContent = '';
    var avatar = firstText(profile, ['profileImageUrl', 'profileImageURL', 'profile_image_url', 'avatarUrl']).trim();
    if (/^https?:\/\//.test(avatar)) { $('viewerAvatar').src = avatar; $('viewerAvatar').hidden = false; }
    var name = firstText(profile, ['displayName', 'display_name']);
    if (name) $('viewerName').textContent = name;
    var keys = { followerCount: 'followers', followers: 'followers', followedAt: 'followedAt', createdAt: 'createdAt',
                 messageCount: 'messages', lastSeenAt: 'lastSeen', notes: 'notes', description: 'description' };
    var shown = 0;
    Object.keys(keys).forEach(function (k) {
      var v = profile[k];
      if (v === undefined || v === null || v === '' || typeof v === 'object' || shown >= 8) return;
      if (/At$/.test(k) && !isNaN(Date.parse(v))) v = new Date(v).toLocaleDateString(state.language);
      facts.appendChild(el('dt', '', x.facts[keys[k]]));
      facts.appendChild(el('dd', '', String(v)));
      shown += 1;
    });
  }
  function onProfile(p) {
    if (!state.viewer || str(p.userId) !== state.viewer.userId) return;
    $('viewerState').textContent = p.notFound ? t().profileNotFound : '';
    $('viewerModal').dataset.profile = p.notFound ? 'not-found' : 'found';
    if (p.profile && typeof p.profile === 'object') renderProfile(p.profile);
  }
  function onLookup(p) {
    var u = p.user && typeof p.user === 'object' ? p.user : p;
    var v = { userId: firstText(u, ['id', 'userId']), login: firstText(u, ['login']), displayName: firstText(u, ['displayName', 'display_name']) };
    if (!v.userId && !v.login) return;
    openViewer(v);
    if (u && typeof u === 'object') renderProfile(u);
  }

  // ---- Reply thread ---------------------------------------------------------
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
  function openThread(parentId) {
    var list = $('threadList');
    list.textContent = '';
    var root = state.messages.get(parentId);
    if (root) list.appendChild(chatRow(root.payload, 'thread-root'));
    state.messages.forEach(function (m) {
      if (m.parentId === parentId) list.appendChild(chatRow(m.payload, ''));
    });
    $('replyThreadBackdrop').dataset.open = 'true';
  }
  function closeThread() { $('replyThreadBackdrop').dataset.open = 'false'; }

  // ---- Producer conversation ------------------------------------------------
  var producerFeed = $('producerFeed');
  function producerMessage(role, text) {
    var li = el('div', 'producer-msg', text);
    li.dataset.role = role;
    producerFeed.appendChild(li);
    while (producerFeed.childElementCount > MAX_ROWS) producerFeed.firstElementChild.remove();
    producerFeed.scrollTop = producerFeed.scrollHeight;
    return li;
  }
  function clearTyping() { if (state.typing) { state.typing.remove(); state.typing = null; } }
  function renderApproval(p) {
    var x = t(), id = firstText(p, ['approvalId', 'id']);
    var li = producerMessage('assistant', '');
    li.classList.add('producer-approval');
    li.dataset.approvalId = id;
    li.appendChild(el('div', 'row-title', firstText(p, ['title', 'actionLabel', 'action', 'toolName']) || x.approvalTitle));
    var detail = firstText(p, ['description', 'message', 'reason', 'summary']);
    if (detail) li.appendChild(el('div', '', detail));
    var actions = el('div', 'approval-actions');
    var remember = el('input'); remember.type = 'checkbox';
    var label = el('label'); label.appendChild(remember); label.appendChild(document.createTextNode(' ' + x.remember));
    var outcome = el('span');
    [['approve', x.approve, true], ['reject', x.reject, false]].forEach(function (c) {
      var b = el('button', '', c[1]); b.type = 'button'; b.dataset.answer = c[0];
      b.addEventListener('click', function () {
        call('sendApproval', [id, c[2], remember.checked], function (sent) {
          if (!sent) return;
          li.dataset.answered = c[0]; outcome.textContent = c[2] ? x.approved : x.rejected;
        });
      });
      actions.appendChild(b);
    });
    actions.appendChild(label); actions.appendChild(outcome);
    li.appendChild(actions);
  }
  function renderProducerHistory(p) {
    producerFeed.textContent = ''; clearTyping(); state.tools = {};
    var messages = Array.isArray(p.messages) ? p.messages : [];
    messages.forEach(function (m) {
      var role = m && (m.role === 'user' || m.role === 'streamer') ? 'user' : m && m.role === 'tool' ? 'tool' : 'assistant';
      producerMessage(role, firstText(m, ['text', 'content', 'message']));
    });
    if (!messages.length) producerMessage('tool', t().producerEmpty);
  }
  function renderCommands(p) {
    var box = $('producerCommands');
    box.textContent = '';
    (Array.isArray(p.groups) ? p.groups : []).forEach(function (g) {
      (g && Array.isArray(g.commands) ? g.commands : []).forEach(function (c) {
        var name = typeof c === 'string' ? c : firstText(c, ['command', 'name', 'trigger']);
        if (!name) return;
        var b = el('button', '', name); b.type = 'button';
        b.title = typeof c === 'string' ? '' : firstText(c, ['description', 'label']);
        b.addEventListener('click', function () { setTarget('copilot'); input.value = name + ' '; input.focus(); });
        box.appendChild(b);
      });
    });
    box.hidden = !box.childElementCount;
  }
  function toolLine(p, done) {
    var x = t(), name = firstText(p, ['toolName', 'name', 'tool']) || '…';
    var key = firstText(p, ['toolCallId', 'callId', 'id']) || name;
    var li = state.tools[key] || (state.tools[key] = producerMessage('tool', ''));
    var failed = done && (p.success === false || p.ok === false || p.error);
    li.textContent = (done ? (failed ? x.toolFailed : x.toolDone) : x.toolRunning) + name;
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

  // ---- Composer -------------------------------------------------------------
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
      var bubble = producerMessage('user', text);
      bubble.dataset.state = 'pending';
      showView('producer');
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

  // ---- Views and settings form ----------------------------------------------
  function showView(view) {
    state.view = view === 'producer' ? 'producer' : 'chat';
    $('chatView').hidden = state.view !== 'chat';
    $('producerView').hidden = state.view !== 'producer';
    $('tabChat').classList.toggle('active', state.view === 'chat');
    $('tabProducer').classList.toggle('active', state.view === 'producer');
  }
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

  // ---- Events from the native side ------------------------------------------
  function onStatus(p) {
    if (typeof p.connected === 'boolean') state.connected = p.connected;
    state.statusReason = state.connected ? '' : str(p.reason);
    var channel = firstText(p, ['channel', 'channelLogin', 'login']);
    if (channel) state.channel = channel.replace(/^#/, '');
    renderStatus();
  }
  function onCleared(p) {
    var userId = firstText(p, ['userId', 'targetUserId']);
    if (userId) {
      Array.prototype.forEach.call(feed.querySelectorAll('.row.chat-row'), function (row) {
        if (row.dataset.userId === userId) markDeleted(row.dataset.messageId);
      });
      return;
    }
    feed.textContent = '';
    slackRow = null;
    slack = 0;
    state.messages = new Map();
    appendRow(noticeRow('system', '', t().cleared));
  }
  function heldRow(p) {
    var x = t(), user = userOf(p), id = firstText(p, ['messageId', 'id']);
    var actions = el('div', 'held-actions mod-actions');
    [['allow', x.allow, 'approve'], ['deny', x.deny, 'deny']].forEach(function (c) {
      var b = el('button', '', c[1]); b.type = 'button';
      b.addEventListener('click', function () { moderate('automod_' + c[2], user.id, id, 0); });
      actions.appendChild(b);
    });
    var row = noticeRow('held', x.held, (user.displayName || user.login) + ': ' + str(p.text), actions);
    row.dataset.heldId = id;
    appendRow(row);
  }
  function onHeldUpdate(p) {
    var id = firstText(p, ['messageId', 'id']);
    var row = id ? feed.querySelector('.row.held[data-held-id="' + cssEscape(id) + '"]') : null;
    if (!row) return;
    var status = str(p.status || p.state).toLowerCase();
    var actions = row.querySelector('.held-actions');
    if (actions) actions.textContent = /allow|approv/.test(status) ? t().heldAllowed : /deni|reject/.test(status) ? t().heldDenied : status;
  }
  function onNotification(p) {
    var x = t(), type = str(p.noticeType || p.type);
    var text = firstText(p, ['systemMessage', 'message']) || str(p.text);
    var title = type === 'announcement' ? x.announcement : firstText(p, ['title']) || x.notification;
    var row = noticeRow('notice' + (type === 'announcement' ? ' announcement' : ''), title, text);
    if (type === 'announcement' && p.color) row.style.setProperty('--announce', str(p.color).toLowerCase() === 'primary' ? '#9b7bff' : str(p.color));
    if (p.text && p.systemMessage && p.text !== p.systemMessage) row.appendChild(el('div', 'row-text', userOf(p).displayName + ': ' + p.text));
    appendRow(row);
  }

  function receive(name, payload) {
    var p = payload && typeof payload === 'object' ? payload : {};
    if (name !== 'twitch:chat:message') flushRows();
    switch (name) {
      case 'chat:widget:config': applyConfig(p); break;
      case 'chat:widget:visibility':
        state.hidden = !!p.hidden;
        document.body.dataset.hidden = state.hidden ? 'true' : 'false';
        if (!state.hidden) document.body.classList.remove('has-unread');
        break;
      case 'set-language':
        if (p.language === 'es' || p.language === 'en') { state.language = p.language; renderTexts(); retimeRows(); }
        break;
      case 'chat:widget:stream': state.streamId = str(p.streamId).trim(); renderStatus(); break;
      case 'viewer:profile:result': onProfile(p); break;
      case 'twitch:chat:status': onStatus(p); break;
      case 'twitch:chat:message':
        // A live message came over the link, so the link is up, whatever an
        // earlier loss said: the service does not always re-announce it.
        if (state.connected !== true) { state.connected = true; state.statusReason = ''; renderStatus(); }
        addChatMessage(p);
        break;
      case 'twitch:chat:history': {
        // The feed keeps MAX_ROWS rows: of a longer history only the newest
        // would stay, and building the rest would hold the page for seconds.
        var history = Array.isArray(p.messages) ? p.messages : [];
        if (history.length > MAX_ROWS) history = history.slice(history.length - MAX_ROWS);
        history.forEach(function (m) { if (m && typeof m === 'object') addChatMessage(m); });
        break;
      }
      case 'twitch:chat:notification': onNotification(p); break;
      case 'twitch:chat:message:deleted': markDeleted(firstText(p, ['messageId', 'id'])); break;
      case 'twitch:chat:cleared': onCleared(p); break;
      case 'twitch:chat:emotes':
        state.emotes = (Array.isArray(p.emotes) ? p.emotes : Array.isArray(payload) ? payload : []).map(function (e) {
          return typeof e === 'string' ? e : firstText(e, ['name', 'code']);
        }).filter(Boolean);
        break;
      case 'twitch:chat:chatters':
        state.chatters = new Set();
        (Array.isArray(p.chatters) ? p.chatters : []).forEach(function (c) {
          addChatter(typeof c === 'string' ? c : firstText(c, ['login', 'userLogin']));
        });
        if (typeof p.count === 'number') { state.chatterCount = p.count; renderStatus(); }
        break;
      case 'twitch:chat:count':
        state.chatterCount = typeof p.count === 'number' ? p.count : Number(p.chatters || p.total) || 0;
        renderStatus();
        break;
      case 'twitch:chat:send:ack': markLastOwn('sent'); break;
      case 'twitch:activity': appendRow(noticeRow('activity', t().activity, firstText(p, ['message', 'text', 'summary', 'type']))); break;
      case 'twitch:automod:held': heldRow(p); break;
      case 'twitch:automod:updated': onHeldUpdate(p); break;
      case 'twitch:whisper:received': {
        var u = userOf(p);
        appendRow(noticeRow('whisper', fill(t().whisper, { user: u.displayName || u.login }), str(p.text || p.message)));
        break;
      }
      case 'twitch:chat:settings:current':
      case 'twitch:chat:settings:ack':
        MODE_KEYS.concat(['slowModeWaitTime', 'followerModeDuration']).forEach(function (k) { if (k in p) state.config[k] = p[k]; });
        renderModes();
        if (name === 'twitch:chat:settings:ack') toast(t().acks[name], false);
        break;
      case 'twitch:moderation:ack': case 'twitch:user:follow:ack': case 'twitch:chat:announce:ack': case 'twitch:chat:command:ack':
        toast(t().acks[name], false);
        break;
      case 'twitch:user:lookup:result': onLookup(p); break;
      case 'chat:link:preview:result': onPreview(p); break;
      case 'twitch:chat:error': case 'twitch:moderation:error': case 'twitch:user:follow:error': case 'twitch:user:lookup:error':
      case 'twitch:chat:announce:error': case 'twitch:chat:settings:error': case 'twitch:chat:command:error':
      case 'chat:link:preview:error': case 'twitch:reauth:open:error':
        onError(name, p);
        break;
      case 'conversation:message:ack': {
        var pending = producerFeed.querySelector('.producer-msg[data-role="user"][data-state="pending"]');
        if (pending) pending.dataset.state = 'sent';
        break;
      }
      case 'conversation:assistant:start':
        clearTyping(); state.typing = producerMessage('assistant', t().typing); break;
      case 'conversation:assistant:message':
        clearTyping(); producerMessage('assistant', firstText(p, ['text', 'content', 'message'])); break;
      case 'conversation:tool:start': toolLine(p, false); break;
      case 'conversation:tool:result': toolLine(p, true); break;
      case 'conversation:approval:required': clearTyping(); renderApproval(p); showView('producer'); break;
      case 'conversation:error': clearTyping(); onError(name, p); break;
      case 'conversation:commands': renderCommands(p); break;
      case 'conversation:history': renderProducerHistory(p); break;
      default: return;
    }
  }

  window.diduzUhatWidget = {
    receive: function (name, payload) {
      try { receive(String(name), payload); } catch (e) { console.error('[CHAT] receive ' + name + ': ' + e); }
    },
    openViewerProfile: function (o) {
      showView('chat');
      openViewer({ userId: o && o.userId, displayName: o && o.displayName, login: o && (o.login || o.displayName) });
    }
  };

  window.addEventListener('stelvane-chat-native-ready', function () { document.body.dataset.native = 'true'; });

  // ---- Page controls --------------------------------------------------------
  addToolsOnHover(feed);
  addToolsOnHover($('threadList'));
  rowClicks(feed);
  rowClicks($('threadList'));
  feed.addEventListener('wheel', function () { state.lastScrollIntent = Date.now(); }, { passive: true });
  feed.addEventListener('mousedown', function () { state.lastScrollIntent = Date.now(); });
  feed.addEventListener('keydown', function () { state.lastScrollIntent = Date.now(); });
  feed.addEventListener('scroll', function () {
    if (measured && feed.scrollTop !== measured.scrollTop) measured = null;
    if (slackRow && feed.scrollTop < slack + feed.clientHeight) releaseSlack();
    // Only the user's own scrolling pauses the feed, never rows coming and going.
    if (Date.now() - state.lastScrollIntent > 1200) return;
    if (atBottom()) { if (state.userPaused) resume(); return; }
    if (ex().pauseOnScroll !== false && !state.userPaused) { state.userPaused = true; state.unseen = 0; renderFollowButton(); }
  });
  feed.addEventListener('mouseenter', function () { if (ex().pauseOnHover) state.hoverPaused = true; });
  feed.addEventListener('mouseleave', function () {
    if (!state.hoverPaused) return;
    state.hoverPaused = false;
    if (!state.userPaused) scrollToEnd(true);
  });
  feed.addEventListener('click', function (e) {
    var a = e.target.closest && e.target.closest('a.chat-link');
    if (!a) return;
    e.preventDefault();
    call('openExternalUrl', [a.dataset.url]);
  });
  followButton.addEventListener('click', resume);
  $('tabChat').addEventListener('click', function () { showView('chat'); });
  $('tabProducer').addEventListener('click', function () { showView('producer'); if (!producerFeed.childElementCount) call('requestCommands', []); });
  $('pinButton').addEventListener('click', function () { state.config.pinned = !state.config.pinned; renderConfig(); call('setPinned', [!!state.config.pinned]); });
  $('settingsButton').addEventListener('click', openSettings);
  $('closeButton').addEventListener('click', function () { call('requestClose', []); });
  $('chatEar').addEventListener('click', function () { call('toggle', []); });
  $('head').addEventListener('mousedown', function (e) {
    if (e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
    call('beginVerticalDrag', [Math.round(e.screenY)]);
  });
  $('targetButton').addEventListener('click', function () { setTarget(state.target === 'copilot' ? 'twitch' : 'copilot'); });
  $('sendButton').addEventListener('click', send);
  $('replyCancel').addEventListener('click', clearReply);
  $('modesButton').addEventListener('click', function () { $('modes').classList.toggle('open'); });
  $('commandsButton').addEventListener('click', function () { setTarget('copilot'); showView('producer'); call('requestCommands', []); });
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); send(); }
    else if (e.key === 'Tab') { if (complete()) e.preventDefault(); }
    else if (e.key === 'Escape') { clearReply(); input.blur(); }
  });
  input.addEventListener('input', updateCount);
  input.addEventListener('focus', function () { call('setComposerFocused', [true]); });
  input.addEventListener('blur', function () { call('setComposerFocused', [false]); });
  document.addEventListener('click', function (e) {
    var close = e.target.closest && e.target.closest('[data-close]');
    if (close) { if (close.dataset.close === 'viewer') closeViewer(); else closeThread(); return; }
    if (e.target === $('viewerModalBackdrop')) closeViewer();
    if (e.target === $('replyThreadBackdrop')) closeThread();
  });
  $('settingsForm').addEventListener('submit', function (e) { e.preventDefault(); closeSettings(true); });
  $('settingsCancel').addEventListener('click', function () { closeSettings(false); });
  $('authorizeButton').addEventListener('click', function () { call('requestModerationAuthorization', []); });
  ['mousemove', 'keydown', 'wheel'].forEach(function (n) { document.addEventListener(n, resetIdle, { passive: true }); });
  window.addEventListener('focus', function () { state.focused = true; if (ex().animateEmotes === false) renderConfig(); });
  window.addEventListener('blur', function () { state.focused = false; if (ex().animateEmotes === false) renderConfig(); });

  renderTexts();
  renderConfig();
})();
