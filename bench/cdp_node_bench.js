// The Runtime.evaluate round trip of cdp_bench, made with the npm
// chrome-remote-interface client against the same page target. Prints one
// JSON line with the latencies in microseconds.
//   node cdp_node_bench.js PORT TARGET_ID COUNT
"use strict";
const path = require("path");
const { createRequire } = require("module");
const fixtures = createRequire(path.join(__dirname, "..", "tests", "fixtures", "package.json"));
const CDP = fixtures("chrome-remote-interface");

const [port, target, count] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4] || "1000")];

(async () => {
  const client = await CDP({ host: "127.0.0.1", port, target });
  const params = { expression: "1+1", returnByValue: true, awaitPromise: true };
  for (let i = 0; i < 100; i++) await client.Runtime.evaluate(params);
  const us = [];
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    const r = await client.Runtime.evaluate(params);
    us.push(Number(process.hrtime.bigint() - t0) / 1000);
    if (r.result.value !== 2) throw new Error("unexpected value");
  }
  await client.close();
  console.log(JSON.stringify({ us }));
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
