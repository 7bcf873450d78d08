// Dictation into the producer composer and the push-to-talk coordinator.
// The microphone control starts and stops dictation through the island
// bridge; the program calls window.__stelvaneVoice with partial text (shown in
// place in the composer), the final text (kept in the composer) and error
// codes. Push-to-talk turns come from the program (window.__vtPttBegin /
// window.__vtPttEnd) and from this page's own key handling while it has the
// keyboard; one chord is one turn whichever source reports its end first.
(function () {
  'use strict';

  var VOICE = window.StelvaneVoiceTexts;
  // A submit waits this long for the final text after the turn ended.
  var FINAL_WAIT_MS = 1500;

  var input = document.querySelector('[data-vt-composer-input]');
  var mic = document.getElementById('producer-mic');
  var errorEl = document.getElementById('producer-voice-error');
  var form = document.getElementById('producer-composer');
  var panel = document.getElementById('producer');
  var toggle = document.getElementById('producer-toggle');
  if (!input || !mic || !VOICE) return;

  var state = { language: 'es', listening: false, base: '', lastError: '', voiceLang: '', devices: [] };

  // The microphone choice: the program lists its capture devices; with more
  // than one the streamer picks, and an empty value keeps the system default.
  var deviceSelect = document.createElement('select');
  deviceSelect.id = 'producer-mic-device';
  deviceSelect.className = 'producer-mic-device';
  deviceSelect.hidden = true;
  mic.parentNode.insertBefore(deviceSelect, mic);
  var ptt = { open: false, before: '', submitPending: false, timer: 0, shift: false, f1: false };
  window.__vtPttLog = [];

  function t() { return VOICE.texts(state.language); }
  function call(name, args, done) {
    var bridge = window.stelvaneNative;
    if (!bridge || typeof bridge[name] !== 'function') { if (done) done(false); return; }
    bridge[name].apply(bridge, args.concat([function (answer) { if (done) done(answer); }]));
  }
  function shapeChanged() { document.dispatchEvent(new CustomEvent('stelvane-island-shape')); }

  function renderTexts() {
    var label = state.listening ? t().stop : t().start;
    mic.title = label;
    mic.setAttribute('aria-label', label);
    if (state.lastError) showError(state.lastError);
  }

  function setListening(on) {
    state.listening = on;
    mic.dataset.state = on ? 'listening' : 'idle';
    mic.setAttribute('aria-pressed', on ? 'true' : 'false');
    renderTexts();
  }

  function showError(code) {
    state.lastError = code;
    errorEl.textContent = VOICE.errorText(state.language, code);
    errorEl.dataset.code = code;
    errorEl.hidden = false;
    shapeChanged();
  }
  function clearError() {
    state.lastError = '';
    errorEl.hidden = true;
    errorEl.textContent = '';
    delete errorEl.dataset.code;
  }

  function compose(text) { return VOICE.compose(state.base, text); }

  function renderDevices() {
    var chosen = deviceSelect.value;
    deviceSelect.textContent = '';
    var standard = document.createElement('option');
    standard.value = '';
    standard.textContent = t().defaultDevice || '—';
    deviceSelect.appendChild(standard);
    state.devices.forEach(function (d) {
      var option = document.createElement('option');
      option.value = d.id;
      option.textContent = d.label || d.id;
      deviceSelect.appendChild(option);
    });
    deviceSelect.value = state.devices.some(function (d) { return d.id === chosen; }) ? chosen : '';
    deviceSelect.hidden = state.devices.length < 2;
    deviceSelect.setAttribute('aria-label', t().device || '');
    shapeChanged();
  }

  // Once the bridge is there: the dictation language of the system and the
  // program's microphones (entries with an id and a label).
  function loadVoiceSetup() {
    call('getSystemVoiceLang', [], function (lang) {
      if (typeof lang === 'string') state.voiceLang = lang.trim();
    });
    call('getAudioInputDevices', [], function (list) {
      state.devices = (Array.isArray(list) ? list : []).filter(function (d) {
        return d && typeof d === 'object' && d.id !== undefined && d.id !== null && String(d.id) !== '';
      }).map(function (d) { return { id: String(d.id), label: d.label === undefined ? '' : String(d.label) }; });
      renderDevices();
    });
  }
  // Once the bridge is there, however long the channel takes.
  var voiceSetupLoaded = false;
  function bridgeReady() {
    if (!window.stelvaneNative || voiceSetupLoaded) return;
    voiceSetupLoaded = true;
    loadVoiceSetup();
  }
  window.addEventListener('stelvane-native-ready', bridgeReady);
  bridgeReady();

  function startDictation() {
    clearError();
    state.base = input.value;
    setListening(true);
    call('startVoiceDictation', [state.voiceLang, deviceSelect.value]);
  }
  function stopDictation() {
    setListening(false);
    call('stopVoiceDictation', []);
  }

  function submitNow() {
    if (ptt.timer) { clearTimeout(ptt.timer); ptt.timer = 0; }
    if (!ptt.submitPending) return;
    ptt.submitPending = false;
    if (form.requestSubmit) form.requestSubmit(); else form.dispatchEvent(new Event('submit', { cancelable: true }));
  }

  window.__stelvaneVoice = {
    onPartial: function (text) {
      input.value = compose(String(text));
      input.dataset.voicePartial = 'true';
    },
    onFinal: function (text) {
      state.base = compose(String(text));
      input.value = state.base;
      delete input.dataset.voicePartial;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      if (ptt.submitPending) submitNow();
    },
    onError: function (code) {
      delete input.dataset.voicePartial;
      input.value = state.base;
      setListening(false);
      ptt.submitPending = false;
      showError(String(code));
    }
  };

  function openPanel() {
    if (panel && panel.hidden && toggle) toggle.click();
  }

  function pttBegin(source) {
    if (ptt.open) return;
    ptt.open = true;
    ptt.before = input.value;
    window.__vtPttLog.push(['begin', source]);
    openPanel();
    startDictation();
  }
  function pttEnd(detail, source) {
    if (!ptt.open) return;
    ptt.open = false;
    var submit = !!(detail && detail.submit) && !(detail && detail.cancel);
    window.__vtPttLog.push(['end', source, { submit: submit, cancel: !submit }]);
    stopDictation();
    if (submit) {
      ptt.submitPending = true;
      ptt.timer = setTimeout(submitNow, FINAL_WAIT_MS);
    } else {
      delete input.dataset.voicePartial;
      input.value = ptt.before;
      state.base = ptt.before;
    }
  }

  window.__vtPttBegin = function () { pttBegin('native'); };
  window.__vtPttEnd = function (detail) { pttEnd(detail, 'native'); };

  // While this page has the keyboard it sees the chord itself. Only the
  // program opens a turn (it knows whether a stream is attached); the page
  // may close one on the release it sees first, and the open flag makes the
  // program's later report of the same end a no-op.
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Shift') ptt.shift = true;
    if (e.key === 'F1' && e.shiftKey) {
      ptt.f1 = true;
      e.preventDefault();
    }
    if (e.key === 'Escape' && ptt.open) {
      e.preventDefault();
      pttEnd({ submit: false, cancel: true }, 'page');
      call('notifyPttCancelled', []);
    }
  }, true);
  document.addEventListener('keyup', function (e) {
    if (e.key === 'Shift') ptt.shift = false;
    if (e.key === 'F1') ptt.f1 = false;
    if ((e.key === 'Shift' || e.key === 'F1') && !ptt.shift && !ptt.f1) pttEnd({ submit: true, cancel: false }, 'page');
  }, true);

  mic.addEventListener('click', function () {
    if (state.listening) stopDictation(); else startDictation();
  });

  document.addEventListener('stelvane-island-event', function (e) {
    var d = e.detail || {};
    var p = d.payload || {};
    if (d.name === 'set-language' && (p.language === 'es' || p.language === 'en')) {
      state.language = p.language;
      renderTexts();
      renderDevices();
    }
  });

  renderTexts();
})();
