// The island's live panel: the stream's live state, the viewer and engagement
// figures, the suggested-action cards, the session dashboard with its metric
// chart, and the onboarding interview. It listens to the same island events
// as island.js, after it.
(function () {
  'use strict';

  var TEXTS = {
    es: { live: 'EN VIVO', viewers: 'espectadores', engagement: 'engagement', peak: 'pico', avg: 'media',
          chatters: 'en el chat', msgs: 'msj/min', subs: 'subs', bits: 'bits', raids: 'raids', follows: 'follows',
          interview: 'Configuración inicial', skip: 'Omitir', done: '¡Listo! Configuración completada',
          thinking: 'Preparando…', aiWorking: 'El productor está pensando…',
          aiCategory: 'Configurando tu stream…', apply: 'Aplicar' },
    en: { live: 'LIVE', viewers: 'viewers', engagement: 'engagement', peak: 'peak', avg: 'avg',
          chatters: 'chatting', msgs: 'msgs/min', subs: 'subs', bits: 'bits', raids: 'raids', follows: 'follows',
          interview: 'Initial setup', skip: 'Skip', done: 'Done! Setup complete', thinking: 'Getting ready…',
          aiWorking: 'The producer is thinking…', aiCategory: 'Setting up your stream…', apply: 'Apply' }
  };
  var ARROWS = { up: '↑', down: '↓', flat: '→' };

  var panel = document.createElement('div');
  panel.className = 'live-panel';
  panel.id = 'live-panel';
  panel.innerHTML =
    '<div class="live-row" id="live-row" hidden>' +
    '<span class="live-badge" id="live-badge"></span>' +
    '<span class="figure" id="viewer-figure" hidden><b id="viewer-count">0</b> <span data-t="viewers"></span></span>' +
    '<span class="figure" id="engagement-figure" hidden><b id="engagement-value">0%</b> ' +
    '<span id="engagement-trend" class="trend"></span></span>' +
    '<span class="figures-age" id="figures-age" hidden></span>' +
    '</div>' +
    '<div class="card" id="card" hidden><div class="card-title" id="card-title"></div>' +
    '<div class="card-text" id="card-text"></div><div class="card-extra" id="card-extra"></div>' +
    '<button type="button" class="card-apply" id="card-apply" hidden></button>' +
    '<div class="card-bar"><span id="card-bar"></span></div></div>' +
    '<div class="ai-loader" id="ai-loader" role="status" hidden><span class="ai-loader-dots" aria-hidden="true">' +
    '<i></i><i></i><i></i></span><span id="ai-loader-text"></span></div>' +
    '<div class="dashboard" id="dashboard" hidden>' +
    '<div class="dash-figures" id="dash-figures"></div>' +
    '<svg class="dash-chart" id="dash-chart" viewBox="0 0 300 60" preserveAspectRatio="none">' +
    '<polyline id="dash-line" fill="none" stroke="currentColor" stroke-width="2" points=""></polyline></svg>' +
    '</div>' +
    '<div class="interview" id="interview" hidden><div class="card-title" id="interview-title"></div>' +
    '<div id="interview-body"></div></div>';
  (document.getElementById('root') || document.body).appendChild(panel);

  function $(id) { return document.getElementById(id); }
  var lang = 'es';
  var state = { live: false, online: false, metric: [], cardTimer: null, cardKind: '', survey: null,
                ai: {}, suggestion: null, marquee: null, staleSince: null, staleTimer: null };

  function t(key) { return (TEXTS[lang] || TEXTS.es)[key]; }
  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }
  function locale() { return lang === 'en' ? 'en-US' : 'es-ES'; }
  // A count with its thousands grouped in the interface language ("1.287",
  // "1,287"); Spanish rules leave four digits ungrouped, which reads as a year.
  function count(v) {
    var n = Math.round(num(v));
    var parts = new Intl.NumberFormat(locale()).formatToParts(1000000);
    var group = ',';
    for (var i = 0; i < parts.length; i++) if (parts[i].type === 'group') { group = parts[i].value; break; }
    var digits = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, group);
    return (n < 0 ? '-' : '') + digits;
  }
  // A change in points, one decimal at most, in the interface language; none
  // when it rounds to nothing.
  function change(v) {
    var n = Math.round(num(v) * 10) / 10;
    if (n === 0) return '';
    return (n > 0 ? '+' : '') + new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(n);
  }
  function text(v) { return v === undefined || v === null ? '' : String(v); }
  function native() { return window.stelvaneNative || null; }

  function relabel() {
    var nodes = panel.querySelectorAll('[data-t]');
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].dataset.t);
    $('live-badge').textContent = t('live');
    $('card-apply').textContent = t('apply');
    renderAi();
  }

  // ---- The AI loader: held by the interview while the backend prepares the
  // next round, and by the category set-up while the channel is configured.
  // Each owner releases its own hold; a release without an owner ends them all.
  function renderAi() {
    var owners = Object.keys(state.ai).sort();
    var loader = $('ai-loader');
    loader.hidden = owners.length === 0;
    loader.dataset.owners = owners.join(' ');
    $('ai-loader-text').textContent = state.ai.category && owners.length === 1 ? t('aiCategory') : t('aiWorking');
    document.dispatchEvent(new CustomEvent('stelvane-island-shape'));
  }
  function aiOwner(payload) { return text(payload.owner) || 'interview'; }

  // While the backend is away the figures on show are the last ones it sent:
  // dimmed, with their age, until fresh ones arrive.
  function ageText(ms) {
    var s = Math.max(0, Math.floor(ms / 1000));
    var n = s < 60 ? s : Math.floor(s / 60), unit = s < 60 ? 's' : 'min';
    return lang === 'en' ? n + ' ' + unit + ' ago' : 'hace ' + n + ' ' + unit;
  }
  function renderAge() {
    var age = $('figures-age');
    age.hidden = state.staleSince === null;
    age.textContent = state.staleSince === null ? '' : ageText(Date.now() - state.staleSince);
  }
  // The label changes once a second for its first minute and once a minute
  // after: it is redrawn only when its text changes.
  function scheduleAge() {
    clearTimeout(state.staleTimer);
    state.staleTimer = null;
    if (state.staleSince === null) return;
    var ms = Math.max(0, Date.now() - state.staleSince);
    var step = ms < 60000 ? 1000 : 60000;
    state.staleTimer = setTimeout(function () { renderAge(); scheduleAge(); }, step - (ms % step) + 5);
  }
  function markStale() {
    if (state.staleSince !== null || ($('viewer-figure').hidden && $('engagement-figure').hidden)) return;
    state.staleSince = Date.now();
    $('live-row').dataset.stale = 'true';
    renderAge();
    scheduleAge();
  }
  function markFresh() {
    if (state.staleSince === null) return;
    clearTimeout(state.staleTimer);
    state.staleSince = null;
    state.staleTimer = null;
    delete $('live-row').dataset.stale;
    renderAge();
  }

  function renderRow() {
    var row = $('live-row');
    panel.dataset.live = state.live ? 'true' : 'false';
    $('live-badge').hidden = !state.live;
    // An empty strip under the pill says nothing: the row waits for a figure.
    var anything = state.live || !$('viewer-figure').hidden || !$('engagement-figure').hidden;
    row.hidden = !state.online || !anything;
  }

  // ---- Cards: one at a time, each for its own duration.
  function showCard(kind, title, body, extra, seconds) {
    var card = $('card');
    clearTimeout(state.cardTimer);
    card.dataset.kind = kind;
    state.cardKind = kind;
    $('card-title').textContent = title;
    $('card-text').textContent = body;
    $('card-extra').textContent = extra || '';
    var bar = $('card-bar');
    bar.style.transition = 'none';
    bar.style.width = '100%';
    $('card-apply').hidden = kind !== 'category';
    card.hidden = false;
    var ms = Math.max(0.5, num(seconds) || 15) * 1000;
    void bar.offsetWidth;  // restart the countdown bar
    bar.style.transition = 'width ' + ms + 'ms linear';
    bar.style.width = '0%';
    state.cardTimer = setTimeout(hideCard, ms);
  }

  function hideCard() {
    clearTimeout(state.cardTimer);
    $('card').hidden = true;
    $('card').dataset.kind = '';
    state.cardKind = '';
  }

  // The streamer takes the suggested category: the page composes the
  // configuration and the desktop sends it to the backend for the current stream.
  $('card-apply').addEventListener('click', function (e) {
    e.stopPropagation();
    var s = state.suggestion || {};
    var config = { category: text(s.category || s.name || s.title) };
    if (s.categoryId !== undefined) config.categoryId = s.categoryId;
    if (Array.isArray(s.tags)) config.tags = s.tags.map(text);
    if (s.streamTitle !== undefined || s.titleSuggestion !== undefined) {
      config.title = text(s.streamTitle !== undefined ? s.streamTitle : s.titleSuggestion);
    }
    var bridge = native();
    if (bridge && typeof bridge.applyChannelConfig === 'function') bridge.applyChannelConfig(JSON.stringify(config));
    $('card').dataset.applied = 'true';
    hideCard();
  });

  $('card').addEventListener('click', function () {
    var bridge = native();
    if ($('card').dataset.kind === 'marquee' && bridge && typeof bridge.acknowledgeMarquee === 'function') {
      bridge.acknowledgeMarquee();
    }
    clearTimeout(state.cardTimer);
    $('card').hidden = true;
  });

  function viewerDetail(p) {
    var extra = [text(p.viewerFunnelStage), num(p.viewerProgressPercentage) + '%', text(p.viewerSubscriptionStatus)];
    if (p.viewerStatsLine) extra.push(text(p.viewerStatsLine));
    if (p.viewerNextGoal) extra.push(text(p.viewerNextGoal));
    showCard('viewer', text(p.viewerUsername), text(p.viewerMessage), extra.filter(Boolean).join(' · '),
      p.viewerDetailDuration);
  }

  // ---- Dashboard.
  function figure(value, label) {
    return '<span class="dash-figure"><b>' + count(value) + '</b> ' + label + '</span>';
  }

  function drawChart() {
    var points = state.metric.filter(function (p) { return p && isFinite(Number(p.viewers)); });
    var line = $('dash-line');
    if (points.length < 2) { line.setAttribute('points', ''); return; }
    // Scaled to the series' own range, so 700 to 720 viewers is a visible
    // rise and not a flat line at the top.
    var lo = Infinity, hi = -Infinity;
    points.forEach(function (p) { lo = Math.min(lo, num(p.viewers)); hi = Math.max(hi, num(p.viewers)); });
    var span = Math.max(hi - lo, 1);
    var step = 300 / (points.length - 1);
    line.setAttribute('points', points.map(function (p, i) {
      return (i * step).toFixed(1) + ',' + (56 - ((num(p.viewers) - lo) / span) * 52).toFixed(1);
    }).join(' '));
  }

  function updateDashboard(payload) {
    var box = $('dashboard');
    if (payload.clear) {
      box.hidden = true;
      state.metric = [];
      drawChart();
      return;
    }
    var d = payload.dashboard || {};
    var a = d.audience || {};
    var c = d.community || {};
    var r = d.revenue || {};
    var series = c.series || [];
    var last = series.length ? series[series.length - 1] : {};
    if (Array.isArray(a.metricSeriesAppend)) state.metric = state.metric.concat(a.metricSeriesAppend);
    else if (Array.isArray(a.metricSeries)) state.metric = a.metricSeries.slice();
    if (state.metric.length > 2000) state.metric = state.metric.slice(-2000);
    $('dash-figures').innerHTML =
      figure(a.current, t('viewers')) + figure(a.peak, t('peak')) + figure(a.avg, t('avg')) +
      figure(last.chatters, t('chatters')) + figure(last.msgsPerMin, t('msgs')) +
      figure(r.newSubs, t('subs')) + figure(r.bits, t('bits')) + figure(r.raids, t('raids')) +
      figure(r.follows, t('follows'));
    box.hidden = false;
    box.dataset.points = String(state.metric.length);
    drawChart();
  }

  // ---- Interview.
  function questionText(round) {
    if (typeof round === 'string') return round;
    return text(round && (round.question || round.prompt || round.title || round.text));
  }
  function optionsOf(round) {
    var list = (round && (round.options || round.choices || round.answers)) || [];
    return Array.isArray(list) ? list : [];
  }
  function optionLabel(o) {
    if (o && typeof o === 'object') return text(o.label || o.text || o.title || o.value || o.id);
    return text(o);
  }
  function optionValue(o) {
    if (o && typeof o === 'object') return o.value !== undefined ? o.value : (o.id !== undefined ? o.id : optionLabel(o));
    return o;
  }

  function answer(roundIdx, selected, isLast) {
    var detail = { surveyId: state.survey && state.survey.surveyId, roundIdx: roundIdx, selected: selected,
                   isLast: !!isLast };
    window.dispatchEvent(new CustomEvent('interview:answer', { detail: detail }));
  }

  function renderInterview(data) {
    state.survey = data || {};
    var box = $('interview');
    var body = $('interview-body');
    box.hidden = false;
    // The page's own texts carry their key, so a change of language relabels them;
    // a title the backend sent is its own and stays.
    var title = $('interview-title');
    if (text(state.survey.title)) { delete title.dataset.t; title.textContent = text(state.survey.title); }
    else { title.dataset.t = 'interview'; title.textContent = t('interview'); }
    body.textContent = '';
    var rounds = Array.isArray(state.survey.rounds) ? state.survey.rounds : [];
    if (!rounds.length) {
      var wait = document.createElement('div');
      wait.className = 'interview-wait';
      wait.dataset.t = 'thinking';
      wait.textContent = t('thinking');
      body.appendChild(wait);
    }
    rounds.forEach(function (round, i) {
      var q = document.createElement('div');
      q.className = 'interview-question';
      q.textContent = questionText(round);
      body.appendChild(q);
      var row = document.createElement('div');
      row.className = 'interview-options';
      optionsOf(round).forEach(function (o) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'interview-option';
        b.textContent = optionLabel(o);
        b.addEventListener('click', function () {
          row.dataset.answered = 'true';
          b.dataset.chosen = 'true';
          answer(i, optionValue(o), i === rounds.length - 1);
        });
        row.appendChild(b);
      });
      body.appendChild(row);
    });
    var skip = document.createElement('button');
    skip.type = 'button';
    skip.className = 'interview-skip';
    skip.dataset.t = 'skip';
    skip.textContent = t('skip');
    skip.addEventListener('click', function () {
      window.dispatchEvent(new CustomEvent('interview:skip', { detail: { surveyId: state.survey.surveyId } }));
    });
    body.appendChild(skip);
  }

  function handle(name, payload) {
    payload = payload || {};
    switch (name) {
      case 'set-language':
        if (payload.language === 'en' || payload.language === 'es') { lang = payload.language; relabel(); renderAge(); }
        break;
      case 'set-reconnecting': markStale(); break;
      case 'set-online': state.online = true; break;
      case 'set-compact': state.online = true; state.live = true; break;
      case 'set-compact-idle': state.live = false; break;
      case 'set-offline': case 'set-reconnect': case 'set-session-closing':
        // Figures of a stream that is gone would be stale on the next one.
        state.online = false; state.live = false;
        $('viewer-figure').hidden = true; $('engagement-figure').hidden = true;
        markFresh();
        break;
      case 'update-stream-params':
        markFresh();
        $('viewer-figure').hidden = false;
        $('viewer-count').textContent = count(payload.viewers);
        if (payload.progressPercentage !== undefined) {
          $('engagement-figure').hidden = false;
          $('engagement-value').textContent = num(payload.progressPercentage) + '%';
        }
        break;
      case 'update-engagement-params': {
        markFresh();
        $('engagement-figure').hidden = false;
        $('engagement-value').textContent = num(payload.progressPercentage) + '%';
        var delta = num(payload.engagementChange);
        var trend = ARROWS[payload.trend] ? payload.trend : (delta > 0 ? 'up' : (delta < 0 ? 'down' : 'flat'));
        var el = $('engagement-trend');
        el.dataset.trend = trend;
        // The arrow is the trend; the number, when there is one, the last change.
        var shown = change(delta);
        el.textContent = ARROWS[trend] + (shown ? ' ' + shown : '');
        break;
      }
      case 'activate-marquee':
        state.marquee = { title: text(payload.marqueeTitle), text: text(payload.marqueeText),
                          icon: text(payload.marqueeIcon) };
        showCard('marquee', state.marquee.title, state.marquee.text, state.marquee.icon, payload.marqueeDuration);
        break;
      case 'update-marquee-params':
        // Only the marquee on show changes; its countdown restarts when a new duration comes.
        if (state.cardKind !== 'marquee' || !state.marquee) break;
        if (payload.marqueeTitle !== undefined) state.marquee.title = text(payload.marqueeTitle);
        if (payload.marqueeText !== undefined) state.marquee.text = text(payload.marqueeText);
        if (payload.marqueeIcon !== undefined) state.marquee.icon = text(payload.marqueeIcon);
        if (payload.marqueeDuration !== undefined) {
          showCard('marquee', state.marquee.title, state.marquee.text, state.marquee.icon, payload.marqueeDuration);
        } else {
          $('card-title').textContent = state.marquee.title;
          $('card-text').textContent = state.marquee.text;
          $('card-extra').textContent = state.marquee.icon;
        }
        break;
      case 'activate-jackpot':
        showCard('jackpot', text(payload.jackpotTitle), text(payload.jackpotBody), text(payload.jackpotIcon),
          payload.jackpotDuration);
        break;
      case 'activate-category-suggestion': {
        var s = payload.suggestion || {};
        state.suggestion = s;
        delete $('card').dataset.applied;
        showCard('category', text(s.name || s.title || s.category), text(payload.categoryBody), '',
          payload.categoryDuration);
        break;
      }
      case 'set-viewer-detail': viewerDetail(payload); break;
      case 'update-dashboard-params': updateDashboard(payload); break;
      case 'open-interview': renderInterview(payload); break;
      case 'interview:next-round': renderInterview(payload); break;
      case 'activate-achievement':
        showCard('achievement', t('done'), '', '', payload.achievementDuration);
        break;
      case 'dismiss-achievement':
        if (state.cardKind === 'achievement') hideCard();
        break;
      case 'interview:checkpoint-state':
        // A new interview begins: answers of an earlier one are gone, the box waits for its first round.
        renderInterview(payload.surveyId ? payload : {});
        break;
      case 'activate-ai':
        state.ai[aiOwner(payload)] = { hold: payload.hold === true };
        renderAi();
        break;
      case 'deactivate-ai':
        if (payload.owner) delete state.ai[text(payload.owner)];
        else state.ai = {};
        renderAi();
        break;
      case 'interview:close': $('interview').hidden = true; state.survey = null; break;
      default: return;
    }
    renderRow();
  }

  function chain(previous) {
    return function (name, payload) {
      var result;
      if (typeof previous === 'function') result = previous.apply(this, arguments);
      try { handle(name, payload); } catch (e) { console.error('[ISLAND] live panel:', e); }
      return result;
    };
  }
  window.fireIslandEvent = chain(window.fireIslandEvent);
  window.dispatchIslandEvent = chain(window.dispatchIslandEvent);
  window.addEventListener('dynamic-island-action', function (e) {
    var d = e.detail || {};
    try { handle(d.action, d.payload); } catch (err) { console.error('[ISLAND] live panel:', err); }
  });
  window.stelvaneLivePanel = { state: state };
  relabel();
  renderRow();
})();
