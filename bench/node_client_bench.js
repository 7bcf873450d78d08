// The same measurements as socketio_bench, made with Node's own
// socket.io-client against the same server: COUNT server→client events,
// COUNT client→server emits, then PINGS round trips (each "bench:ping" emitted
// from the handler of the previous "bench:pong"). Prints one JSON line.
//   node node_client_bench.js URL COUNT [PINGS]
"use strict";
const path = require("path");
const { createRequire } = require("module");
const fixtures = createRequire(path.join(__dirname, "..", "tests", "fixtures", "package.json"));
const { io } = fixtures("socket.io-client");

const url = process.argv[2];
const count = Number(process.argv[3] || "100000");
const pings = Number(process.argv[4] || "0");
const socket = io(url, { transports: ["websocket"], reconnection: false, auth: { token: "good-token" } });
const result = {};

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

function roundTrips(done) {
  if (pings <= 0) return done();
  const samples = new Float64Array(pings);
  let seq = 0;
  let sent = process.hrtime.bigint();
  socket.on("bench:pong", () => {
    samples[seq] = Number(process.hrtime.bigint() - sent) / 1e3;
    seq += 1;
    if (seq < pings) {
      sent = process.hrtime.bigint();
      socket.emit("bench:ping", seq);
      return;
    }
    const sorted = Array.from(samples).sort((a, b) => a - b);
    result.rtt_p50_us = percentile(sorted, 0.5);
    result.rtt_p99_us = percentile(sorted, 0.99);
    done();
  });
  socket.emit("bench:ping", seq);
}

socket.on("connect_error", (e) => { console.log(JSON.stringify({ error: String(e) })); process.exit(1); });
socket.on("connect", () => {
  let got = 0;
  const t0 = process.hrtime.bigint();
  socket.on("n", () => {
    got += 1;
    if (got !== count) return;
    result.down_seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const t1 = process.hrtime.bigint();
    socket.on("bench:count:reply", (n) => {
      if (n < count) return socket.emit("bench:count");
      result.up_seconds = Number(process.hrtime.bigint() - t1) / 1e9;
      roundTrips(() => {
        result.rss_bytes = process.memoryUsage().rss;
        console.log(JSON.stringify(result));
        socket.close();
        process.exit(0);
      });
    });
    for (let i = 0; i < count; i++) socket.emit("load", { i });
    socket.emit("bench:count");
  });
  socket.emit("bench:flood", { count });
});
