// Where a page's main thread spends its time while a benchmark drives it:
// attaches to the web engine's DevTools endpoint (QTWEBENGINE_REMOTE_DEBUGGING
// set for the benchmark), waits for the page whose address contains MATCH,
// lets it warm up, then over one window takes the renderer's own counters
// (Performance.getMetrics before and after), a CPU profile of its scripts
// (self time by function) and a trace of its main thread (time by event:
// style, layout, paint, script), and prints them per second and per message
// when the message count is given.
//   node bench/page_profile.js PORT MATCH [WARMUP_S [WINDOW_S [MESSAGES_PER_S]]]
// Needs chrome-remote-interface (tests/fixtures/node_modules; NODE_PATH).
'use strict';

const CDP = require('chrome-remote-interface');

const [port, match, warmupArg, windowArg, rateArg] = process.argv.slice(2);
const warmup = Number(warmupArg || 10), windowS = Number(windowArg || 20), rate = Number(rateArg || 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function findTarget() {
  for (let i = 0; i < 600; i++) {
    try {
      const list = await CDP.List({ port: Number(port) });
      const t = list.find((x) => x.type === 'page' && x.url.indexOf(match) >= 0);
      if (t) return t;
    } catch (e) { /* the engine is not up yet */ }
    await sleep(500);
  }
  throw new Error('no page matching ' + match);
}

function metrics(list) {
  const m = {};
  for (const x of list.metrics) m[x.name] = x.value;
  return m;
}

async function main() {
  const target = await findTarget();
  const client = await CDP({ port: Number(port), target: target.id });
  const { Performance, Profiler, Tracing } = client;
  await Performance.enable({ timeDomain: 'threadTicks' });
  await Profiler.enable();
  await sleep(warmup * 1000);
  await Profiler.setSamplingInterval({ interval: 200 });
  const events = [];
  client.on('Tracing.dataCollected', (d) => { for (const e of d.value) events.push(e); });
  const traced = new Promise((r) => client.once('Tracing.tracingComplete', r));
  await Tracing.start({ categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  const before = metrics(await Performance.getMetrics());
  await Profiler.start();
  await sleep(windowS * 1000);
  const { profile } = await Profiler.stop();
  const after = metrics(await Performance.getMetrics());
  await Tracing.end();
  await traced;

  const per = (v) => (rate ? (v / windowS / rate).toFixed(3) + ' per message, ' : '') + (v / windowS).toFixed(2) + ' a second';
  console.log('page ' + target.url + ' over ' + windowS + ' s');
  for (const k of ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']) {
    console.log('  ' + k + ': ' + per((after[k] - before[k]) * 1000) + ' (ms)');
  }
  for (const k of ['RecalcStyleCount', 'LayoutCount', 'Nodes', 'JSEventListeners']) {
    console.log('  ' + k + ': ' + (k === 'Nodes' || k === 'JSEventListeners' ? after[k] : per(after[k] - before[k])));
  }

  // Main-thread events: complete events ('X') and begin/end pairs, by name, self time excluded.
  const main = events.filter((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain').map((e) => e.pid + ':' + e.tid);
  const mains = new Set(main);
  const byName = new Map(), open = new Map();
  for (const e of events) {
    if (!mains.has(e.pid + ':' + e.tid)) continue;
    let dur = 0;
    if (e.ph === 'X') dur = (e.tdur !== undefined ? e.tdur : e.dur) || 0;
    else if (e.ph === 'B') { open.set(e.name + e.tid, e); continue; }
    else if (e.ph === 'E') { const b = open.get(e.name + e.tid); if (!b) continue; dur = (e.tts !== undefined && b.tts !== undefined ? e.tts - b.tts : e.ts - b.ts); }
    else continue;
    const s = byName.get(e.name) || { n: 0, us: 0 };
    s.n++; s.us += dur;
    byName.set(e.name, s);
  }
  console.log('  main thread events (inclusive thread time, ms; count):');
  [...byName.entries()].sort((a, b) => b[1].us - a[1].us).slice(0, 22).forEach(([name, s]) => {
    console.log('    ' + name.padEnd(34) + per(s.us / 1000) + ', ' + s.n + ' times');
  });

  // Self time by function from the CPU profile.
  const total = profile.endTime - profile.startTime;
  const selfBy = new Map(), byId = new Map();
  for (const n of profile.nodes) byId.set(n.id, n);
  const counts = new Map();
  for (const s of profile.samples) counts.set(s, (counts.get(s) || 0) + 1);
  const sampleUs = total / Math.max(1, profile.samples.length);
  for (const [id, c] of counts) {
    const f = byId.get(id).callFrame;
    const key = (f.functionName || '(anonymous)') + ' ' + f.url.replace(/^.*\//, '') + ':' + (f.lineNumber + 1);
    selfBy.set(key, (selfBy.get(key) || 0) + c * sampleUs);
  }
  console.log('  script self time by function (ms):');
  [...selfBy.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).forEach(([k, us]) => {
    console.log('    ' + k.padEnd(60) + per(us / 1000));
  });
  // Time in each function and what it calls, for the page's own scripts.
  const totalOf = new Map();
  function walk(id) {
    const n = byId.get(id);
    let us = (counts.get(id) || 0) * sampleUs;
    for (const c of n.children || []) us += walk(c);
    const f = n.callFrame;
    if (f.url) {
      const key = (f.functionName || '(anonymous)') + ' ' + f.url.replace(/^.*\//, '') + ':' + (f.lineNumber + 1);
      totalOf.set(key, (totalOf.get(key) || 0) + us);
    }
    return us;
  }
  walk(profile.nodes[0].id);
  console.log('  script time with callees by function (ms):');
  [...totalOf.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30).forEach(([k, us]) => {
    console.log('    ' + k.padEnd(60) + per(us / 1000));
  });
  await client.close();
}

main().catch((e) => { console.error(String(e)); process.exit(1); });
