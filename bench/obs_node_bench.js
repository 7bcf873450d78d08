// The request round trip of obs_bench, made with the npm obs-websocket-js
// client (its JSON build) against the same OBS stand-in. Prints one JSON line
// with the latencies in microseconds.
//   node obs_node_bench.js PORT PASSWORD COUNT
"use strict";
const path = require("path");
const { createRequire } = require("module");
const fixtures = createRequire(path.join(__dirname, "..", "tests", "fixtures", "package.json"));
const { default: OBSWebSocket } = fixtures("obs-websocket-js/json");

const [port, password, count] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4] || "5000")];

(async () => {
  const obs = new OBSWebSocket();
  await obs.connect(`ws://127.0.0.1:${port}`, password);
  const data = { sceneName: "Main" };
  for (let i = 0; i < 200; i++) await obs.call("Echo", data);
  const us = [];
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    const r = await obs.call("Echo", data);
    us.push(Number(process.hrtime.bigint() - t0) / 1000);
    if (r.sceneName !== "Main") throw new Error("unexpected answer");
  }
  await obs.disconnect();
  console.log(JSON.stringify({ us }));
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
