// Dictation into the chat panel's composer. The microphone control starts and
// stops dictation through the panel's bridge; the program calls
// window.__stelvaneVoice with partial text (shown in place in the composer),
// the final text (kept there, after what was already written) and error codes
// (a readable message under the composer). The page's language is read from
// the document, which the chat page keeps in step with the program's.
(function () {
  'use strict';

  var VOICE = window.StelvaneVoiceTexts;
  var input = document.getElementById('composerInput');
  var mic = document.getElementById('micButton');
  var errorEl = document.getElementById('voiceError');
  if (!VOICE || !input || !mic || !errorEl) return;

  var state = { listening: false, base: '', shown: '', lastError: '', request: 0 };

  function language() { return document.documentElement.lang === 'en' ? 'en' : 'es'; }
  function call(slot, args, done) {
    var n = window.diduzUhatNative;
    if (!n || typeof n[slot] !== 'function') { if (done) done(null); return; }
    try { n[slot].apply(n, args.concat([function (r) { if (done) done(r); }])); } catch (e) { if (done) done(null); }
  }
  function changed() { input.dispatchEvent(new Event('input', { bubbles: true })); }

  function renderTexts() {
    var x = VOICE.texts(language());
    var label = state.listening ? x.stop : x.start;
    mic.title = label;
    mic.setAttribute('aria-label', label);
    if (state.lastError) showError(state.lastError);
  }
  function setListening(on) {
    state.listening = on;
    mic.dataset.state = on ? 'listening' : 'idle';
    mic.classList.toggle('listening', on);
    mic.setAttribute('aria-pressed', on ? 'true' : 'false');
    renderTexts();
  }
  function showError(code) {
    state.lastError = code;
    errorEl.textContent = VOICE.errorText(language(), code);
    errorEl.dataset.code = code;
    errorEl.hidden = false;
  }
  function clearError() {
    state.lastError = '';
    errorEl.hidden = true;
    errorEl.textContent = '';
    delete errorEl.dataset.code;
  }
  function start() {
    clearError();
    setListening(true);
    var request = ++state.request;
    call('getSystemVoiceLang', [], function (lang) {
      // A stop pressed before the language came back wins.
      if (!state.listening || request !== state.request) return;
      call('startVoiceDictation', [String(lang || '') || 'en-US', '']);
    });
  }
  function stop() {
    ++state.request;
    setListening(false);
    call('stopVoiceDictation', []);
  }

  // The text dictation continues from: what the composer holds now (the
  // streamer may have typed, sent or cleared it), unless that is still the
  // partial text this script put there.
  function base() {
    if (input.dataset.voicePartial === 'true' && input.value === state.shown) return state.base;
    delete input.dataset.voicePartial;
    return input.value;
  }
  function show(text, partial) {
    input.value = text;
    state.shown = input.value;  // as the field keeps it (line breaks normalised)
    if (partial) input.dataset.voicePartial = 'true'; else delete input.dataset.voicePartial;
    changed();
  }

  window.__stelvaneVoice = {
    onPartial: function (text) {
      state.base = base();
      show(VOICE.compose(state.base, String(text)), true);
    },
    onFinal: function (text) {
      state.base = VOICE.compose(base(), String(text));
      show(state.base, false);
    },
    onError: function (code) {
      if (input.dataset.voicePartial === 'true') show(base(), false);
      setListening(false);
      showError(String(code));
    }
  };

  mic.addEventListener('click', function () { if (state.listening) stop(); else start(); });
  new MutationObserver(renderTexts).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  setListening(false);
})();
