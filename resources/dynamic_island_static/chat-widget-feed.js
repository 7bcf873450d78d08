// The chat feed: rows go in at the place their time gives them, the
// oldest leave past MAX_ROWS while the rows that stay keep their place on
// screen, rows that come quickly wait and go in together (at most ten times
// a second), and the feed follows its end unless the streamer scrolled up
// (the follow button then counts what came since) or, with pause on hover,
// holds the pointer over it. Also the chat's own bookkeeping:
// which messages it shows, the names offered for mentions, deletions and
// clears. It needs chat-widget-core.js (state, helpers, bridge), reads a
// message's author with chat-widget-content.js and builds its rows with
// chat-widget-rows.js; the rows in turn tell it when they change the feed's
// layout (forgetTops) and ask whether a row still waits to go in
// (isWaiting).
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, fill = C.fill, ex = C.ex, str = C.str, firstText = C.firstText;
  var cssEscape = C.cssEscape, call = C.call;

  var MAX_ROWS = C.MAX_ROWS;
  var MAX_CHATTERS = 5000;
  var feed = $('feed');
  var followButton = $('liveFollowButton');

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
  // rows leave at once; as a rule far fewer do, so only a few more rows than
  // left last time are read (a larger batch reads its own, once).
  var MEASURED_ROWS = 101, FEW_ROWS = 24;
  var tidyQueued = false, measured = null, lastLeft = 0;
  function measureTop() {
    measured = null;
    if (feed.childElementCount < MAX_ROWS) return;
    var tops = new Map(), row = feed.firstElementChild;
    var wanted = Math.min(MEASURED_ROWS, Math.max(FEW_ROWS, 2 * lastLeft + 2));
    for (var i = 0; i < wanted && row; i++, row = row.nextElementSibling) {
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
    lastLeft = old.length;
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

  // ---- The messages shown ---------------------------------------------------
  function addChatMessage(p) {
    var user = C.userOf(p);
    var ignored = (state.config.ignoredChatUsers || []).some(function (n) { return str(n).toLowerCase() === str(user.login).toLowerCase(); });
    if (ignored) return;
    if (!str(p.text) && !(Array.isArray(p.fragments) && p.fragments.length)) return;
    var id = firstText(p, ['messageId', 'id']);
    if (id && state.messages.has(id)) return;
    appendRow(C.chatRow(p, '', user));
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
  function rowById(id) { return id ? feed.querySelector('.row.chat-row[data-message-id="' + cssEscape(id) + '"]') : null; }

  function markDeleted(id) {
    var row = rowById(id);
    if (!row) return;
    row.dataset.deleted = 'true';
    row.classList.add('deleted');
    var m = row.querySelector('.message');
    if (m) m.dataset.deletedLabel = t().deleted;
    C.restyleRow(row);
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
    appendRow(C.noticeRow('system', '', t().cleared));
  }

  // The feed's layout changed: where its top rows sit has to be read again.
  function forgetTops() { measured = null; }
  function isWaiting(row) { return waitingRows.indexOf(row) >= 0; }

  // ---- The feed's own controls ----------------------------------------------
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

  Object.assign(C, {
    appendRow: appendRow,
    flushRows: flushRows,
    renderFollowButton: renderFollowButton,
    addChatMessage: addChatMessage,
    addChatter: addChatter,
    markDeleted: markDeleted,
    onCleared: onCleared,
    forgetTops: forgetTops,
    isWaiting: isWaiting
  });
})();
