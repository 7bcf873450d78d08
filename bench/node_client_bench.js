// The same two measurements as socketio_bench, made with Node's own
// socket.io-client against the same server. Prints one JSON line.
//   node node_client_bench.js URL COUNT
"use strict";
const path = require("path");
const { createRequire } = require("module");
const fixtures = createRequire(path.join(__dirname, "..", "tests", "fixtures", "package.json"));
const { io } = fixtures("socket.io-client");

const url = process.argv[2];
const count = Number(process.argv[3] || "100000");
const socket = io(url, { transports: ["websocket"], reconnection: false, auth: { token: "good-token" } });

socket.on("connect_error", (e) => { console.log(JSON.stringify({ error: String(e) })); process.exit(1); });
socket.on("connect", () => {
  let got = 0;
  const t0 = process.hrtime.bigint();
  socket.on("n", () => {
    got += 1;
    if (got !== count) return;
    const down = Number(process.hrtime.bigint() - t0) / 1e9;
    const t1 = process.hrtime.bigint();
    socket.on("bench:count:reply", (n) => {
      if (n < count) return socket.emit("bench:count");
      const up = Number(process.hrtime.bigint() - t1) / 1e9;
      console.log(JSON.stringify({ down_seconds: down, up_seconds: up, rss_bytes: process.memoryUsage().rss }));
      socket.close();
      process.exit(0);
    });
    for (let i = 0; i < count; i++) socket.emit("load", { i });
    socket.emit("bench:count");
  });
  socket.emit("bench:flood", { count });
});
