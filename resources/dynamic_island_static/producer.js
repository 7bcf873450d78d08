// The producer panel: the streamer's conversation with the AI producer. It
// shows what the desktop program relays (messages, tool steps, approval
// requests, history, commands, errors) and sends the composer's text and
// image, the approval answers and the history and command requests through
// window.stelvaneNative.
(function () {
  'use strict';

  var TEXTS = {
    es: {
      title: 'Productor IA',
      history: 'Historial',
      send: 'Enviar',
      placeholder: 'Escribe al productor…',
      attach: 'Adjuntar imagen',
      typing: 'El productor está escribiendo…',
      toolRunning: 'Usando herramienta: ',
      toolDone: 'Herramienta lista: ',
      toolFailed: 'Herramienta falló: ',
      approvalTitle: 'El productor pide tu aprobación',
      approve: 'Aprobar',
      reject: 'Rechazar',
      remember: 'Recordar para esta acción',
      approved: 'Aprobado',
      rejected: 'Rechazado',
      empty: 'Aún no hay mensajes en este stream.',
      errors: {
        validation: 'La imagen no se puede enviar',
        offline: 'Sin conexión con el servicio',
        no_stream: 'No hay un stream activo',
        send_failed: 'No se pudo enviar el mensaje',
        other: 'El productor informó un error'
      }
    },
    en: {
      title: 'AI producer',
      history: 'History',
      send: 'Send',
      placeholder: 'Write to the producer…',
      attach: 'Attach image',
      typing: 'The producer is typing…',
      toolRunning: 'Using tool: ',
      toolDone: 'Tool finished: ',
      toolFailed: 'Tool failed: ',
      approvalTitle: 'The producer asks for your approval',
      approve: 'Approve',
      reject: 'Reject',
      remember: 'Remember for this action',
      approved: 'Approved',
      rejected: 'Rejected',
      empty: 'No messages in this stream yet.',
      errors: {
        validation: 'The image cannot be sent',
        offline: 'Not connected to the service',
        no_stream: 'There is no active stream',
        send_failed: 'The message could not be sent',
        other: 'The producer reported an error'
      }
    }
  };

  var panel = document.getElementById('producer');
  var toggle = document.getElementById('producer-toggle');
  var titleEl = document.getElementById('producer-title');
  var historyButton = document.getElementById('producer-history');
  var closeButton = document.getElementById('producer-close');
  var commandsEl = document.getElementById('producer-commands');
  var list = document.getElementById('producer-messages');
  var errorEl = document.getElementById('producer-error');
  var attachmentEl = document.getElementById('producer-attachment');
  var attachmentImage = document.getElementById('producer-attachment-image');
  var attachmentName = document.getElementById('producer-attachment-name');
  var attachmentRemove = document.getElementById('producer-attachment-remove');
  var attachLabel = document.getElementById('producer-attach');
  var fileInput = document.getElementById('producer-file');
  var form = document.getElementById('producer-composer');
  var input = document.getElementById('producer-input');
  var sendButton = document.getElementById('producer-send');
  if (!panel) return;

  var state = { language: 'es', attachment: null, commandsAsked: false, typing: null, tools: {} };

  function t() { return TEXTS[state.language] || TEXTS.es; }
  function native() { return window.stelvaneNative || null; }
  function shapeChanged() { document.dispatchEvent(new CustomEvent('stelvane-island-shape')); }

  // A slot call; done gets the slot's answer (false without the bridge).
  function call(name, args, done) {
    var bridge = native();
    if (!bridge || typeof bridge[name] !== 'function') { if (done) done(false); return; }
    bridge[name].apply(bridge, args.concat([function (answer) { if (done) done(answer); }]));
  }

  function firstText(obj, keys) {
    for (var i = 0; i < keys.length; i++) {
      var v = obj && obj[keys[i]];
      if (typeof v === 'string' && v.trim()) return v;
      if (typeof v === 'number') return String(v);
    }
    return '';
  }

  function renderTexts() {
    var x = t();
    titleEl.textContent = x.title;
    historyButton.textContent = x.history;
    sendButton.textContent = x.send;
    input.placeholder = x.placeholder;
    attachLabel.title = x.attach;
    toggle.title = x.title;
    toggle.setAttribute('aria-label', x.title);
  }

  function setOpen(open) {
    panel.hidden = !open;
    toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open && !state.commandsAsked) {
      state.commandsAsked = true;
      call('requestConversationCommands', []);
    }
    shapeChanged();
  }

  function scrollToEnd() { list.scrollTop = list.scrollHeight; }

  function addMessage(role, text, image) {
    var li = document.createElement('li');
    li.className = 'producer-message';
    li.dataset.role = role;
    if (image) {
      var img = document.createElement('img');
      img.src = image;
      img.alt = '';
      li.appendChild(img);
    }
    if (text) li.appendChild(document.createTextNode(text));
    list.appendChild(li);
    scrollToEnd();
    return li;
  }

  function clearTyping() {
    if (state.typing) { state.typing.remove(); state.typing = null; }
  }

  function showError(code, message) {
    var errors = t().errors;
    var label = errors[code] || errors.other;
    errorEl.textContent = message && message !== label ? label + ': ' + message : label;
    errorEl.dataset.code = code || '';
    errorEl.hidden = false;
    shapeChanged();
  }

  function clearError() { errorEl.hidden = true; errorEl.textContent = ''; delete errorEl.dataset.code; }

  function setAttachment(attachment) {
    state.attachment = attachment;
    attachmentEl.hidden = !attachment;
    attachmentImage.src = attachment ? attachment.data : '';
    attachmentName.textContent = attachment ? attachment.name : '';
    if (!attachment) fileInput.value = '';
    shapeChanged();
  }

  function send() {
    var text = input.value.trim();
    var attachment = state.attachment;
    if (!text && !attachment) return;
    clearError();
    var bubble = addMessage('user', text, attachment ? attachment.data : null);
    bubble.dataset.state = 'pending';
    var json = attachment ? JSON.stringify(attachment) : '';
    call('sendConversationMessage', [text, json], function (sent) {
      if (sent) {
        input.value = '';
        setAttachment(null);
      } else {
        // The composer keeps what was written; the error event says why.
        bubble.dataset.state = 'failed';
      }
    });
  }

  function renderApproval(payload) {
    var x = t();
    var id = firstText(payload, ['approvalId', 'id']);
    var li = addMessage('assistant', '');
    li.classList.add('producer-approval');
    li.dataset.approvalId = id;
    var title = document.createElement('div');
    title.className = 'producer-approval-title';
    title.textContent = firstText(payload, ['title', 'actionLabel', 'action', 'toolName']) || x.approvalTitle;
    li.appendChild(title);
    var detail = firstText(payload, ['description', 'message', 'reason', 'summary']);
    if (detail) li.appendChild(document.createTextNode(detail));
    var actions = document.createElement('div');
    actions.className = 'producer-approval-actions';
    var remember = document.createElement('input');
    remember.type = 'checkbox';
    var rememberLabel = document.createElement('label');
    rememberLabel.appendChild(remember);
    rememberLabel.appendChild(document.createTextNode(x.remember));
    var outcome = document.createElement('span');
    [['approve', x.approve, true], ['reject', x.reject, false]].forEach(function (choice) {
      var answer = choice[0], label = choice[1], approved = choice[2];
      var b = document.createElement('button');
      b.type = 'button';
      b.dataset.answer = answer;
      b.textContent = label;
      b.addEventListener('click', function () {
        call('sendConversationApproval', [id, approved, remember.checked], function (sent) {
          if (!sent) return;
          li.dataset.answered = answer;
          remember.disabled = true;
          outcome.textContent = approved ? x.approved : x.rejected;
        });
      });
      actions.appendChild(b);
    });
    actions.appendChild(rememberLabel);
    actions.appendChild(outcome);
    li.appendChild(actions);
  }

  function renderHistory(payload) {
    list.textContent = '';
    clearTyping();
    state.tools = {};
    var messages = Array.isArray(payload.messages) ? payload.messages : [];
    messages.forEach(function (m) {
      var role = m && (m.role === 'user' || m.role === 'streamer') ? 'user' : (m && m.role === 'tool' ? 'tool' : 'assistant');
      addMessage(role, firstText(m, ['text', 'content', 'message']));
    });
    if (!messages.length) {
      var empty = addMessage('tool', t().empty);
      empty.dataset.empty = 'true';
    }
  }

  function renderCommands(payload) {
    commandsEl.textContent = '';
    var groups = Array.isArray(payload.groups) ? payload.groups : [];
    groups.forEach(function (group) {
      var commands = group && Array.isArray(group.commands) ? group.commands : [];
      commands.forEach(function (c) {
        var name = typeof c === 'string' ? c : firstText(c, ['command', 'name', 'trigger']);
        if (!name) return;
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'producer-command';
        b.textContent = name;
        b.title = typeof c === 'string' ? '' : firstText(c, ['description', 'label']);
        b.addEventListener('click', function () { input.value = name + ' '; input.focus(); });
        commandsEl.appendChild(b);
      });
    });
    commandsEl.hidden = !commandsEl.childElementCount;
    shapeChanged();
  }

  function toolLine(payload, done) {
    var x = t();
    var name = firstText(payload, ['toolName', 'name', 'tool']) || '…';
    var key = firstText(payload, ['toolCallId', 'callId', 'id']) || name;
    var li = state.tools[key];
    if (!li) { li = addMessage('tool', ''); state.tools[key] = li; }
    var failed = done && (payload.success === false || payload.ok === false || payload.error);
    li.textContent = (done ? (failed ? x.toolFailed : x.toolDone) : x.toolRunning) + name;
  }

  function onEvent(name, payload) {
    switch (name) {
      case 'set-language':
        if (payload.language === 'es' || payload.language === 'en') { state.language = payload.language; renderTexts(); }
        break;
      case 'set-session-closing':
        setOpen(false);
        break;
      case 'conversation:message:ack': {
        var pending = list.querySelector('.producer-message[data-role="user"][data-state="pending"]');
        if (pending) pending.dataset.state = 'sent';
        break;
      }
      case 'conversation:assistant:start':
        clearTyping();
        state.typing = addMessage('assistant', t().typing);
        state.typing.classList.add('producer-typing');
        break;
      case 'conversation:assistant:message':
        clearTyping();
        addMessage('assistant', firstText(payload, ['text', 'content', 'message']));
        if (panel.hidden) setOpen(true);
        break;
      case 'conversation:tool:start':
        toolLine(payload, false);
        break;
      case 'conversation:tool:result':
        toolLine(payload, true);
        break;
      case 'conversation:approval:required':
        clearTyping();
        renderApproval(payload);
        if (panel.hidden) setOpen(true);
        break;
      case 'conversation:error':
        clearTyping();
        showError(payload.code, payload.message);
        break;
      case 'conversation:commands':
        renderCommands(payload);
        break;
      case 'conversation:history':
        renderHistory(payload);
        break;
      default:
        return;
    }
    shapeChanged();
  }

  document.addEventListener('stelvane-island-event', function (e) {
    var d = e.detail || {};
    onEvent(d.name, d.payload || {});
  });

  toggle.addEventListener('click', function (e) { e.stopPropagation(); setOpen(panel.hidden); });
  closeButton.addEventListener('click', function () { setOpen(false); });
  historyButton.addEventListener('click', function () { call('requestConversationHistory', []); });
  attachmentRemove.addEventListener('click', function () { setAttachment(null); });
  fileInput.addEventListener('change', function () {
    var file = fileInput.files && fileInput.files[0];
    if (!file) return;
    var reader = new FileReader();
    reader.onload = function () {
      // The program checks the type and the size and explains a refusal.
      setAttachment({ mimeType: file.type, data: String(reader.result), name: file.name });
    };
    reader.readAsDataURL(file);
  });
  form.addEventListener('submit', function (e) { e.preventDefault(); send(); });
  input.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); send(); }
    if (e.key === 'Escape') setOpen(false);
  });
  input.addEventListener('focus', function () { call('setComposerKeyboardCapture', [true]); });
  input.addEventListener('blur', function () { call('setComposerKeyboardCapture', [false]); });

  renderTexts();
})();
