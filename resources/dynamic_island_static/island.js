// The island page: shows the state the desktop program pushes into it and
// sends the streamer's choices back through window.stelvaneNative.
(function () {
  'use strict';

  var TEXTS = {
    es: {
      welcome: ['Bienvenido a Stelvane', 'Inicia sesión para conectar tu stream'],
      signIn: 'Iniciar sesión',
      connecting: ['Conectando…', 'Preparando tu isla'],
      reconnecting: ['Reconectando…', 'Recuperando la conexión'],
      reconnect: ['Conexión perdida', 'El servicio no responde'],
      connectionError: ['Error de conexión', 'No se pudo conectar con el servicio'],
      retry: 'Reconectar',
      offline: ['Sin conexión', 'Inicia sesión o revisa tu red'],
      online: ['En línea', 'Todo listo para tu stream'],
      idle: ['Stelvane', ''],
      signingIn: ['Esperando al navegador…', 'Completa el inicio de sesión en tu navegador'],
      signInLink: ['No se pudo abrir el navegador', 'Copia esta dirección y ábrela en tu navegador'],
      cancelSignIn: 'Cancelar',
      copyLink: 'Copiar dirección',
      back: 'Volver',
      linkCopied: 'Dirección copiada',
      signInTimedOut: 'El inicio de sesión no terminó a tiempo; vuelve a intentarlo',
      captureProblem: {
        'tools-missing': 'No se puede captar el audio del stream: faltan herramientas del programa. Reinstala Stelvane.',
        'capture-ended': 'La captura del audio del stream se detuvo tras varios intentos.'
      },
      recovered: 'La isla se cerró por un fallo y volvió a abrirse',
      menu: {
        connect: 'Conectar stream',
        preferences: 'Preferencias',
        autoOpen: 'Abrir consola al empezar',
        interview: 'Configuración inicial',
        copy: 'Copiar ID del stream',
        reconnect: 'Reconectar',
        disconnect: 'Desconectar stream',
        showHide: 'Ocultar isla',
        more: 'Más opciones…',
        logout: 'Cerrar sesión',
        quit: 'Salir',
        signIn: 'Iniciar sesión'
      }
    },
    en: {
      welcome: ['Welcome to Stelvane', 'Sign in to connect your stream'],
      signIn: 'Sign in',
      connecting: ['Connecting…', 'Getting your island ready'],
      reconnecting: ['Reconnecting…', 'Restoring the connection'],
      reconnect: ['Connection lost', 'The service is not answering'],
      connectionError: ['Connection error', 'Could not reach the service'],
      retry: 'Reconnect',
      offline: ['Offline', 'Sign in or check your network'],
      online: ['Online', 'All set for your stream'],
      idle: ['Stelvane', ''],
      signingIn: ['Waiting for the browser…', 'Finish signing in in your browser'],
      signInLink: ['Could not open the browser', 'Copy this address and open it in your browser'],
      cancelSignIn: 'Cancel',
      copyLink: 'Copy address',
      back: 'Back',
      linkCopied: 'Address copied',
      signInTimedOut: 'Signing in did not finish in time; please try again',
      captureProblem: {
        'tools-missing': 'The stream audio cannot be captured: some of the program\'s tools are missing. Reinstall Stelvane.',
        'capture-ended': 'The stream audio capture stopped after several attempts.'
      },
      recovered: 'The island closed after a failure and opened again',
      menu: {
        connect: 'Connect stream',
        preferences: 'Preferences',
        autoOpen: 'Open console when live',
        interview: 'Initial setup',
        copy: 'Copy stream ID',
        reconnect: 'Reconnect',
        disconnect: 'Disconnect stream',
        showHide: 'Hide island',
        more: 'More options…',
        logout: 'Sign out',
        quit: 'Quit',
        signIn: 'Sign in'
      }
    }
  };

  // Page state name -> its texts and its button.
  var STATES = {
    welcome: { texts: 'welcome', action: 'signIn' },
    connecting: { texts: 'connecting' },
    reconnecting: { texts: 'reconnecting' },
    reconnect: { texts: 'reconnect', action: 'retry' },
    'connection-error': { texts: 'connectionError', action: 'retry' },
    offline: { texts: 'offline' },
    online: { texts: 'online' },
    'compact-idle': { texts: 'idle' },
    // The welcome island while its sign-in runs in the browser.
    'signing-in': { texts: 'signingIn', action: 'cancelSignIn' },
    'sign-in-link': { texts: 'signInLink' }
  };

  // Island events -> page state.
  var EVENT_STATES = {
    'set-session-closing': 'welcome',
    'set-reconnecting': 'connecting',
    'set-reconnect': 'reconnect',
    'set-connection-error': 'connection-error',
    'set-offline': 'offline',
    'set-online': 'online',
    'set-compact': 'online',
    'set-minimal': 'online',
    'set-compact-idle': 'compact-idle',
    'set-sign-in-link': 'sign-in-link'
  };

  // Island events -> the state the desktop's auto-hide reads from the store.
  var ISLAND_STATES = {
    'set-compact': 'compact',
    'set-online': 'compact',
    'set-minimal': 'minimal',
    'set-compact-idle': 'compact-idle',
    'set-offline': 'compact-idle',
    'set-reconnecting': 'reconnecting',
    'set-reconnect': 'reconnect',
    'set-connection-error': 'connection-error',
    'set-session-closing': 'session-closing',
    'open-interview': 'interview',
    'interview:next-round': 'interview',
    'activate-achievement': 'achievement',
    'set-engagement-expanded': 'engagement-expanded',
    'set-engagement-positive': 'engagement-positive',
    'set-engagement-negative': 'engagement-negative',
    'set-delivery': 'delivery',
    'set-challenge': 'challenge',
    'set-multiple-viewers': 'multiple-viewers'
  };

  var island = document.getElementById('island');
  var title = document.getElementById('island-title');
  var subtitle = document.getElementById('island-subtitle');
  var action = document.getElementById('island-action');
  var gear = document.getElementById('gear');
  var menu = document.getElementById('gear-menu');
  var toast = document.getElementById('toast');
  var signInLink = document.getElementById('sign-in-link');
  var signInUrl = document.getElementById('sign-in-url');
  var signInCopy = document.getElementById('sign-in-copy');
  var signInBack = document.getElementById('sign-in-back');

  var view = { language: 'es', state: 'connecting', welcome: false, autoOpen: true, online: false,
    islandState: 'reconnecting', signInUrl: '' };
  window.__stelvaneIslandStore = { get: function () { return { state: view.islandState }; } };
  var toastTimer = null;

  function texts() { return TEXTS[view.language] || TEXTS.es; }

  function native() { return window.stelvaneNative || null; }

  function sendUi(name) {
    var bridge = native();
    if (bridge && typeof bridge.uiEvent === 'function') { bridge.uiEvent(name); return true; }
    return false;
  }

  // What the page shows: a welcome island that waits for its sign-in says
  // so (and offers a way back) instead of the signed-in island's "connecting".
  function shownState() {
    return view.welcome && view.state === 'connecting' ? 'signing-in' : view.state;
  }

  function render() {
    var look = STATES[shownState()] || STATES.connecting;
    var t = texts();
    var pair = t[look.texts] || ['', ''];
    island.dataset.state = view.state;
    title.textContent = pair[0];
    subtitle.textContent = pair[1] || '';
    if (look.action) {
      action.hidden = false;
      action.textContent = t[look.action];
      action.dataset.action = look.action;
    } else {
      action.hidden = true;
      delete action.dataset.action;
    }
    var linkShown = view.state === 'sign-in-link';
    signInLink.hidden = !linkShown;
    if (linkShown) {
      signInUrl.value = view.signInUrl;
      signInCopy.textContent = t.copyLink;
      signInBack.textContent = t.back;
    }
    document.documentElement.lang = view.language;
    if (!menu.hidden) buildMenu();
    reportShape();
  }

  function menuItems() {
    var m = texts().menu;
    if (view.welcome) {
      return [['start-auth0-login', m.signIn], null, ['quit', m.quit, 'danger']];
    }
    return [
      ['open-connect', m.connect],
      ['open-preferences', m.preferences],
      [view.autoOpen ? 'set-auto-open-dashboard:off' : 'set-auto-open-dashboard:on', m.autoOpen, 'toggle'],
      ['interview:start-gear', m.interview],
      null,
      ['copy-stream-id', m.copy],
      ['reconnect', m.reconnect],
      ['disconnect-stream', m.disconnect],
      ['show-hide', m.showHide],
      ['open-app-menu', m.more],
      null,
      ['logout', m.logout],
      ['quit', m.quit, 'danger']
    ];
  }

  function buildMenu() {
    menu.textContent = '';
    menuItems().forEach(function (item) {
      if (!item) { menu.appendChild(document.createElement('hr')); return; }
      var button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'menuitem');
      button.dataset.uiEvent = item[0];
      var label = document.createElement('span');
      label.textContent = item[1];
      button.appendChild(label);
      if (item[2] === 'toggle' && view.autoOpen) {
        var check = document.createElement('span');
        check.className = 'check';
        check.textContent = '✓';
        button.appendChild(check);
      }
      if (item[2] === 'danger') button.className = 'danger';
      menu.appendChild(button);
    });
  }

  function setMenuOpen(open) {
    if (open) buildMenu();
    menu.hidden = !open;
    gear.setAttribute('aria-expanded', open ? 'true' : 'false');
    reportShape();
  }

  function showToast(text) {
    toast.textContent = text;
    toast.hidden = !text;
    clearTimeout(toastTimer);
    if (text) toastTimer = setTimeout(function () { toast.hidden = true; reportShape(); }, 4000);
    reportShape();
  }

  var lastShape = '';
  function reportShape() {
    var bridge = native();
    if (!bridge) return;
    var bottom = island.getBoundingClientRect().bottom;
    if (!menu.hidden) bottom = Math.max(bottom, menu.getBoundingClientRect().bottom);
    if (!toast.hidden) bottom = Math.max(bottom, toast.getBoundingClientRect().bottom);
    if (!signInLink.hidden) bottom = Math.max(bottom, signInLink.getBoundingClientRect().bottom);
    var producer = document.getElementById('producer');
    if (producer && !producer.hidden) bottom = Math.max(bottom, producer.getBoundingClientRect().bottom);
    var height = Math.ceil(bottom + 12);
    var r = island.getBoundingClientRect();
    var glass = document.body.dataset.appearance === 'glass';
    var shape = height + ':' + (glass ? [r.left, r.top, r.width, r.height].map(Math.round).join(',') : '0');
    if (shape === lastShape) return;
    lastShape = shape;
    if (typeof bridge.islandHeight === 'function') bridge.islandHeight(height);
    if (typeof bridge.islandGlassRect === 'function') {
      if (glass) {
        bridge.islandGlassRect(Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height),
          Math.round(r.height / 2));
      } else {
        bridge.islandGlassRect(0, 0, 0, 0, 0);
      }
    }
  }

  function producerOpen() {
    var producer = document.getElementById('producer');
    return !!producer && !producer.hidden;
  }

  // While the island waits for the backend its dot pulses three times at each
  // connect attempt, then rests lit: an endless pulse would have the engine
  // draw a frame 60 times a second for as long as the wait lasts.
  var dot = document.getElementById('status-dot');
  var WAITING = { connecting: true, reconnecting: true };
  var pulse = null;
  function stopPulse() {
    if (pulse) pulse.cancel();
    pulse = null;
  }
  function startPulse() {
    stopPulse();
    if (!dot || typeof dot.animate !== 'function') return;
    var easing = 'ease-in-out';
    pulse = dot.animate([{ opacity: 1, easing: easing }, { opacity: 0.35, easing: easing }, { opacity: 1 }],
      { duration: 1400, iterations: 3 });
    var mine = pulse;
    pulse.onfinish = function () { if (pulse === mine) pulse = null; };
  }

  function handleIslandEvent(name, payload) {
    payload = payload || {};
    if (Object.prototype.hasOwnProperty.call(ISLAND_STATES, name)) view.islandState = ISLAND_STATES[name];
    // The page's other parts (the producer panel) take their events from here.
    document.dispatchEvent(new CustomEvent('stelvane-island-event', { detail: { name: name, payload: payload } }));
    if (Object.prototype.hasOwnProperty.call(EVENT_STATES, name)) {
      var before = view.state;
      view.state = EVENT_STATES[name];
      // Only a signed-in state ends the welcome island: its sign-in's
      // "connecting" and the address to copy are still the welcome island.
      if (view.state === 'welcome' || view.state === 'sign-in-link') view.welcome = true;
      else if (name !== 'set-reconnecting') view.welcome = false;
      if (view.state === 'sign-in-link') view.signInUrl = typeof payload.url === 'string' ? payload.url : '';
      render();
      // Each attempt announces itself with set-reconnecting, so each one pulses anew.
      if (!WAITING[view.state]) stopPulse();
      else if (name === 'set-reconnecting' || before !== view.state) startPulse();
      return;
    }
    switch (name) {
      case 'set-language':
        if (payload.language === 'en' || payload.language === 'es') { view.language = payload.language; render(); }
        break;
      case 'set-appearance':
        document.body.dataset.appearance = payload.appearance === 'glass' ? 'glass' : 'dark';
        lastShape = '';
        reportShape();
        break;
      case 'set-auto-open-dashboard':
        view.autoOpen = payload.enabled !== false;
        if (!menu.hidden) buildMenu();
        break;
      case 'sign-in:link-copied':
        showToast(texts().linkCopied);
        break;
      case 'sign-in:timed-out':
        showToast(texts().signInTimedOut);
        break;
      case 'stream-capture:problem':
        if (Object.prototype.hasOwnProperty.call(texts().captureProblem, payload.code)) {
          showToast(texts().captureProblem[payload.code]);
        }
        break;
      case 'island:recovered':
        island.dataset.recovered = String(Number(payload.crashes) || 1);
        showToast(texts().recovered);
        break;
      case 'conversation:error':
        // The producer panel explains it when open; the toast catches the eye when not.
        if (!producerOpen()) showToast(payload.message || '');
        break;
      default:
        break;
    }
  }

  window.fireIslandEvent = handleIslandEvent;
  window.dispatchIslandEvent = handleIslandEvent;
  window.addEventListener('dynamic-island-action', function (e) {
    var d = e.detail || {};
    handleIslandEvent(d.action, d.payload);
  });
  window.addEventListener('island-dismiss-menus', function () { setMenuOpen(false); });
  document.addEventListener('stelvane-island-shape', function () { reportShape(); });
  window.onTriggerReceived = function (trigger) { island.dataset.trigger = String(trigger); };
  window.onSpeechStatusChanged = function (speaking) { island.dataset.speaking = speaking ? 'true' : 'false'; };

  action.addEventListener('click', function () {
    if (action.dataset.action === 'signIn') {
      sendUi('start-auth0-login');
    } else if (action.dataset.action === 'cancelSignIn') {
      sendUi('cancel-sign-in');
    } else if (action.dataset.action === 'retry') {
      // Without the bridge the page still raises the reconnect request.
      if (!sendUi('reconnect')) window.dispatchEvent(new CustomEvent('connection-error-reconnect-click'));
    }
  });
  signInCopy.addEventListener('click', function () {
    // The desktop puts it on the clipboard; the field stays selectable for a hand copy.
    signInUrl.select();
    sendUi('copy-sign-in-link');
  });
  signInBack.addEventListener('click', function () { sendUi('cancel-sign-in'); });
  gear.addEventListener('click', function (e) {
    e.stopPropagation();
    setMenuOpen(menu.hidden);
  });
  // The app menu opens under the gear. The page sends the gear's place with
  // the request, so "Más opciones…" works before any right click on the gear.
  function openAppMenuAtGear() {
    var bridge = native();
    var r = gear.getBoundingClientRect();
    if (!bridge || typeof bridge.openAppMenu !== 'function') return false;
    bridge.openAppMenu(r.left + r.width / 2, r.bottom);
    return true;
  }
  gear.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    openAppMenuAtGear();
  });
  menu.addEventListener('click', function (e) {
    var button = e.target.closest('button[data-ui-event]');
    if (!button) return;
    setMenuOpen(false);
    if (button.dataset.uiEvent === 'open-app-menu' && openAppMenuAtGear()) return;
    sendUi(button.dataset.uiEvent);
  });
  document.addEventListener('click', function (e) {
    if (!menu.hidden && !island.contains(e.target)) setMenuOpen(false);
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') setMenuOpen(false);
  });

  // The bridge arrives after the channel is up, however long that takes
  // (the desktop says so with "stelvane-native-ready"); send the shape once it does.
  function bridgeReady() {
    if (!native() || window.stelvaneIslandShapeSent) return;
    lastShape = '';
    reportShape();
    window.stelvaneIslandShapeSent = true;  // the first report went out (tests wait for it)
  }
  window.addEventListener('stelvane-native-ready', bridgeReady);
  bridgeReady();
  if (window.ResizeObserver) new ResizeObserver(function () { reportShape(); }).observe(island);

  render();
  if (WAITING[view.state]) startPulse();
})();
