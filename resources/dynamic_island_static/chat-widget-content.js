// What a chat message shows, built from the payload the program delivers:
// its time on the interface language's clock, its author's name, colour and
// badges, the highlight rule it meets, and its text with emotes, links and
// mentions. Also how a moderation duration reads ("10m"). It needs only the
// shared helpers and state of chat-widget-core.js; the rows
// (chat-widget-rows.js) are its main user.
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, el = C.el, ex = C.ex, str = C.str, firstText = C.firstText;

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
  // A chat shows the same few name colours over and over: each is worked out once.
  var MAX_COLOURS = 1000, colours = new Map();
  function readableColour(colour, key) {
    var given = str(colour);
    var known = colours.get(given);
    if (known) return known;
    var m = /^#?([0-9a-f]{6})$/i.exec(given.trim());
    if (!m) {
      var h = 0;
      for (var i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) >>> 0;
      return PALETTE[h % PALETTE.length];
    }
    var n = parseInt(m[1], 16), r = n >> 16, g = (n >> 8) & 255, b = n & 255;
    var lum = 0.299 * r + 0.587 * g + 0.114 * b;
    if (lum < 150) { var k = 150 / Math.max(lum, 1); r = Math.min(255, r * k + 50); g = Math.min(255, g * k + 50); b = Math.min(255, b * k + 50); }
    var readable = 'rgb(' + Math.round(r) + ',' + Math.round(g) + ',' + Math.round(b) + ')';
    if (colours.size >= MAX_COLOURS) colours.clear();
    colours.set(given, readable);
    return readable;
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
  function some(list) { return Array.isArray(list) && list.length > 0; }
  function highlightFor(user, text, badges) {
    var c = state.config, rules = c.highlightRules || {};
    // Most channels have no rule at all: nothing to try, nothing to build.
    if (!some(rules.users) && !some(rules.messages) && !some(rules.badges) && !some(c.highlightTerms) && !some(c.nicknames)) return null;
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
  // What an emote's address depends on: its animation and its size.
  function emoteLook() {
    var x = ex();
    var animate = x.animateEmotes !== false || (x.animateEmotesWhenFocused !== false && state.focused);
    return (animate ? 'default' : 'static') + ' ' + (x.emoteSize === 'large' ? '3.0' : '2.0');
  }
  function emoteSrcFor(d, look) {
    var format = look.slice(0, look.indexOf(' ')), scale = look.slice(look.indexOf(' ') + 1);
    if (/^https?:\/\//.test(str(d.url))) return d.url.replace(/\/(default|static|animated)\//, '/' + format + '/');
    return 'https://static-cdn.jtvnw.net/emoticons/v2/' + encodeURIComponent(d.emoteId) + '/' + format + '/dark/' + scale;
  }
  function emoteSrc(d) { return emoteSrcFor(d, emoteLook()); }
  // Each emote's copy keeps the look its address was made for.
  var emoteLooks = new WeakMap();
  function emoteNode(name, id, url, look) {
    var token = emoteTemplate(name + '\n' + id + '\n' + url, function () { return buildEmote(name, id, url); });
    // The address follows the settings of the moment (animation, size).
    if (emoteLooks.get(token) !== look) {
      var img = token.firstChild, src = emoteSrcFor(img.dataset, look);
      if (img.getAttribute('src') !== src) img.src = src;
      emoteLooks.set(token, look);
    }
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
    if (text.indexOf('@') < 0) { target.appendChild(document.createTextNode(text)); return; }
    var parts = text.split(/(@\w+)/);
    parts.forEach(function (part) {
      if (!part) return;
      if (/^@\w+$/.test(part)) target.appendChild(el('span', 'mention', part));
      else target.appendChild(document.createTextNode(part));
    });
  }
  function renderContent(target, p, links) {
    var fragments = Array.isArray(p.fragments) && p.fragments.length ? p.fragments : null;
    if (!fragments) { appendText(target, str(p.text), links); return; }
    var x = ex(), look = null;
    fragments.forEach(function (f, i) {
      if (!f) return;
      if (f.type === 'emote' && f.emote) {
        if (look === null) look = emoteLook();
        target.appendChild(emoteNode(str(f.text || f.emote.name), str(f.emote.id), f.emote.imageUrl || f.emote.url || '', look));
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

  function duration(s) {
    s = Number(s) || 0;
    if (s >= 86400) return Math.round(s / 86400) + 'd';
    if (s >= 3600) return Math.round(s / 3600) + 'h';
    if (s >= 60) return Math.round(s / 60) + 'm';
    return s + 's';
  }

  Object.assign(C, {
    messageTime: messageTime,
    formatTime: formatTime,
    readableColour: readableColour,
    userOf: userOf,
    badgeList: badgeList,
    badgeNode: badgeNode,
    highlightFor: highlightFor,
    rgbaOf: rgbaOf,
    emoteSrc: emoteSrc,
    renderContent: renderContent,
    duration: duration
  });
})();
