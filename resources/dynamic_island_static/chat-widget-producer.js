// The producer view: the streamer's conversation with the AI producer as
// the program relays it (messages, the producer typing, tool steps, approval
// requests with their answers, the history) and the commands the producer
// offers, which a click puts into the composer. It needs chat-widget-core.js
// (state, helpers, bridge) and aims the composer (chat-widget-composer.js)
// at the producer; the composer and the program's events (chat-widget.js)
// fill it.
(function () {
  'use strict';

  var C = window.StelvaneChat;
  var state = C.state, $ = C.$, t = C.t, firstText = C.firstText, el = C.el, call = C.call;

  var MAX_ROWS = C.MAX_ROWS;
  var input = $('composerInput');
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
        b.addEventListener('click', function () { C.setTarget('copilot'); input.value = name + ' '; input.focus(); });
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
  // The program took the streamer's last message.
  function onMessageAck() {
    var pending = producerFeed.querySelector('.producer-msg[data-role="user"][data-state="pending"]');
    if (pending) pending.dataset.state = 'sent';
  }

  Object.assign(C, {
    producerMessage: producerMessage,
    clearTyping: clearTyping,
    renderApproval: renderApproval,
    renderProducerHistory: renderProducerHistory,
    renderCommands: renderCommands,
    toolLine: toolLine,
    onMessageAck: onMessageAck
  });
})();
