// The two cards a row opens over the feed: the viewer card (name, avatar,
// the facts of the viewer's profile, follow, channel and Streamlink links,
// moderation) and the reply thread (the message replied to and its
// replies). It needs chat-widget-core.js (state, helpers, bridge), builds
// the thread's rows and moderates with chat-widget-rows.js and names the
// timeouts as chat-widget-content.js reads a duration; the rows and the
// program's events (chat-widget.js) open it.
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, fill = C.fill, str = C.str, firstText = C.firstText, el = C.el;
  var call = C.call;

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
      button(mod, fill(x.timeout, { d: C.duration(s) }), function () { C.moderate('timeout', v.userId, v.messageId, s); });
    });
    if (v.messageId) button(mod, x.del, function () { C.moderate('delete', v.userId, v.messageId, 0); });
    button(mod, x.ban, function () { C.moderate('ban', v.userId, v.messageId, 0); }, 'danger');
    button(mod, x.unban, function () { C.moderate('unban', v.userId, '', 0); });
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
  function openThread(parentId) {
    var list = $('threadList');
    list.textContent = '';
    var root = state.messages.get(parentId);
    if (root) list.appendChild(C.chatRow(root.payload, 'thread-root'));
    state.messages.forEach(function (m) {
      if (m.parentId === parentId) list.appendChild(C.chatRow(m.payload, ''));
    });
    $('replyThreadBackdrop').dataset.open = 'true';
  }
  function closeThread() { $('replyThreadBackdrop').dataset.open = 'false'; }

  // A card closes with its close button or a click beside it.
  document.addEventListener('click', function (e) {
    var close = e.target.closest && e.target.closest('[data-close]');
    if (close) { if (close.dataset.close === 'viewer') closeViewer(); else closeThread(); return; }
    if (e.target === $('viewerModalBackdrop')) closeViewer();
    if (e.target === $('replyThreadBackdrop')) closeThread();
  });

  Object.assign(C, {
    openViewer: openViewer,
    onProfile: onProfile,
    onLookup: onLookup,
    openThread: openThread
  });
})();
