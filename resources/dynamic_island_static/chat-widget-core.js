// The chat panel's page: shows the Twitch chat and the producer's conversation
// that the desktop program delivers through window.diduzUhatWidget.receive,
// and sends the streamer's messages, moderation, settings and requests back
// through window.diduzUhatNative. It also works without the native side
// (opened as a plain page it renders what receive is given).
//
// The page is a few plain scripts sharing one object, window.StelvaneChat,
// loaded in the order chat-widget.html names them. This first one holds what
// they all share: the panel's state (its settings as last applied among
// it), the few helpers every part uses and the bridge to the native side.
// It needs only the texts (chat-widget-texts.js, before it). Each later
// script adds its functions to the shared object, and calls another's
// through it, never while it loads: so only this script has to come first,
// and chat-widget.js, which starts the page, last.
(function () {
  'use strict';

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
  function cssEscape(v) { return window.CSS && CSS.escape ? CSS.escape(v) : str(v).replace(/["\\]/g, '\\$&'); }

  // ---- Native bridge --------------------------------------------------------
  function native() { return window.diduzUhatNative || null; }
  function call(slot, args, done) {
    var n = native();
    if (!n || typeof n[slot] !== 'function') { if (done) done(false); return false; }
    try { n[slot].apply(n, (args || []).concat([function (r) { if (done) done(r); }])); } catch (e) { if (done) done(false); }
    return true;
  }

  window.StelvaneChat = {
    // The feed keeps this many rows, and the producer's conversation as many messages.
    MAX_ROWS: 500,
    state: state,
    $: $,
    t: t,
    fill: fill,
    ex: ex,
    str: str,
    firstText: firstText,
    el: el,
    cssEscape: cssEscape,
    call: call
  };
})();
