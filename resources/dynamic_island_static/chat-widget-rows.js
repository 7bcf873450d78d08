// The rows of the chat: a message's row (a copy of one skeleton, its look
// following the settings of the moment, its fold for long text), the notice
// rows (held by AutoMod, notifications), the clicks and hover tools of a
// row's own parts, and the link previews under a row. It needs
// chat-widget-core.js (state, helpers, bridge) and what a message shows
// (chat-widget-content.js); it hands its rows to the feed
// (chat-widget-feed.js), opens the viewer card and the reply thread
// (chat-widget-viewer.js) and starts a reply in the composer
// (chat-widget-composer.js).
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, fill = C.fill, ex = C.ex, str = C.str, firstText = C.firstText, el = C.el;
  var cssEscape = C.cssEscape, call = C.call;

  var MAX_PREVIEWS = 200;
  var LONG_MESSAGE = 300;
  var feed = $('feed');

  // ---- Chat rows ------------------------------------------------------------
  // The rows already shown read their times on the new language's clock too.
  function retimeRows() {
    C.flushRows();
    Array.prototype.forEach.call(document.querySelectorAll('.row.chat-row > .time, .row.chat-row .time'), function (time) {
      var row = time.closest('.row');
      if (row && row.dataset.time) time.textContent = C.formatTime(new Date(Number(row.dataset.time)));
    });
  }
  // A new row names its parts; a row already shown finds them. Whether a row
  // overflows its line limit is a measurement: given `measures`, the rows
  // that need one are left in it for the caller to measure together, after
  // every row's change (one layout, not one per row).
  function restyleRow(row, time, message, more, measures) {
    var x = ex(), c = state.config;
    if (row.isConnected) C.forgetTops();
    // Inline style only where a row needs one: a row without it shares the
    // computed style of its like, which keeps each new row's style cheap.
    var border = x.lineStyle === 'solid' || x.lineStyle === 'dashed' ? '1px ' + x.lineStyle + ' ' + (x.lineColor || '#5a4a74') : '';
    // A row with no inline style has no border to take away.
    if ((border || row.hasAttribute('style')) && row.style.borderTop !== border) row.style.borderTop = border;
    if (time === undefined) time = row.querySelector('.time');
    if (time) {
      time.hidden = c.showTimestamps === false;
      time.textContent = C.formatTime(new Date(Number(row.dataset.time) || Date.now()));
    }
    if (message === undefined) message = row.querySelector('.message');
    if (message) {
      var long = message.textContent.length >= LONG_MESSAGE;
      var maxLines = Number(x.messageMaxLines) || 0;
      var clamp = maxLines > 0 ? maxLines : long ? 4 : 0;
      var collapsed = clamp > 0 && row.dataset.expanded !== 'true' && (long || maxLines > 0);
      if (collapsed) message.style.setProperty('--clamp', String(clamp));
      else if (message.hasAttribute('style')) message.style.removeProperty('--clamp');
      // A new row (one class on its message, none of these on the row) only gains classes.
      var plain = message.className === 'message' && row.className.indexOf('long-highlight') < 0;
      if (!plain || long) message.classList.toggle('long-message', long);
      if (!plain || collapsed) message.classList.toggle('collapsed', collapsed);
      var highlight = long && x.messageOverflow === 'highlight';
      if (!plain || highlight) row.classList.toggle('long-highlight', highlight);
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
      foldChecks = foldChecks.filter(function (c) { return !c.row.isConnected && C.isWaiting(c.row); });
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
    user = user || C.userOf(p);
    var text = str(p.text) || (Array.isArray(p.fragments) ? p.fragments.map(function (f) { return str(f && f.text); }).join('') : '');
    var id = firstText(p, ['messageId', 'id']);
    var badges = C.badgeList(user.badges);
    var row = newRow(kind);
    var time = row.firstChild, name = time.nextSibling, separator = name.nextSibling;
    var message = separator.nextSibling;
    if (id) row.setAttribute('data-message-id', id);
    row.setAttribute('data-user-id', str(user.id));
    row.setAttribute('data-login', str(user.login));
    row.setAttribute('data-time', String(C.messageTime(p).getTime()));
    var hit = C.highlightFor(user, text, badges);
    row.setAttribute('data-highlighted', hit ? 'true' : 'false');
    if (hit) {
      row.style.setProperty('--hl', hit.color || '#ffd45d');
      row.style.setProperty('--hl-bg', C.rgbaOf(hit.color || '#ffd45d', 0.14));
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
    for (var i = 0; i < badges.length; i++) row.insertBefore(C.badgeNode(badges[i]), name);
    name.textContent = user.displayName || user.login || '?';
    name.style.color = C.readableColour(user.color, user.login);
    if (p.isAction) separator.nodeValue = ' ';
    var links = [];
    C.renderContent(message, p, links);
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
        C.openThread(row.dataset.parentId);
      } else if (part.classList.contains('name')) {
        // A row's name shows its display name, or its login when it has none.
        var login = row.dataset.login || '';
        C.openViewer({ userId: row.dataset.userId || '', login: login, displayName: login ? part.textContent : '', messageId: row.dataset.messageId || '' });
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
    add('reply', x.reply, function () { C.setReply(id, user); });
    var presets = state.config.timeoutPresetsSeconds || [];
    var quick = presets.indexOf(600) >= 0 ? 600 : presets[Math.min(3, presets.length - 1)] || 600;
    add('mod-actions', x.del, function () { moderate('delete', user.id, id, 0); });
    add('mod-actions', fill(x.timeout, { d: C.duration(quick) }), function () { moderate('timeout', user.id, id, quick); });
    add('mod-actions', x.ban, function () { moderate('ban', user.id, id, 0); });
    (state.config.moderationButtons || []).forEach(function (m) {
      var action = typeof m === 'string' ? m : firstText(m, ['action']);
      if (!action) return;
      var secs = typeof m === 'object' ? Number(m.durationSeconds || m.duration) || 0 : 0;
      add('mod-actions', (typeof m === 'object' && firstText(m, ['label'])) || action, function () { moderate(action, user.id, id, secs); });
    });
    return tools;
  }
  function moderate(action, userId, messageId, secs) {
    call('moderateMessage', [action, str(userId), str(messageId), Number(secs) || 0, '']);
  }

  // ---- Notice rows ----------------------------------------------------------
  function noticeRow(kind, title, text, extra) {
    var row = el('div', 'row ' + kind);
    if (title) row.appendChild(el('div', 'row-title', title));
    if (text) row.appendChild(el('div', 'row-text', text));
    if (extra) row.appendChild(extra);
    return row;
  }
  function heldRow(p) {
    var x = t(), user = C.userOf(p), id = firstText(p, ['messageId', 'id']);
    var actions = el('div', 'held-actions mod-actions');
    [['allow', x.allow, 'approve'], ['deny', x.deny, 'deny']].forEach(function (c) {
      var b = el('button', '', c[1]); b.type = 'button';
      b.addEventListener('click', function () { moderate('automod_' + c[2], user.id, id, 0); });
      actions.appendChild(b);
    });
    var row = noticeRow('held', x.held, (user.displayName || user.login) + ': ' + str(p.text), actions);
    row.dataset.heldId = id;
    C.appendRow(row);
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
    if (p.text && p.systemMessage && p.text !== p.systemMessage) row.appendChild(el('div', 'row-text', C.userOf(p).displayName + ': ' + p.text));
    C.appendRow(row);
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

  // The feed and the reply thread show rows alike.
  addToolsOnHover(feed);
  addToolsOnHover($('threadList'));
  rowClicks(feed);
  rowClicks($('threadList'));

  Object.assign(C, {
    retimeRows: retimeRows,
    restyleRow: restyleRow,
    showMore: showMore,
    chatRow: chatRow,
    moderate: moderate,
    noticeRow: noticeRow,
    heldRow: heldRow,
    onHeldUpdate: onHeldUpdate,
    onNotification: onNotification,
    onPreview: onPreview
  });
})();
