// Drives the backend test from the page side; everything goes back through invoke("report").
"use strict";
(function () {
  const bridge = window.__KAVDRON__;
  const mode = new URLSearchParams(location.search).get("mode") || location.pathname;
  const got = [];
  bridge.listen("seq", (e) => {
    got.push(e.payload);
    if (got.length === 500) bridge.invoke("report", { got: got });
  });
  bridge.listen("done", () => bridge.invoke("report", { got: got }));
  if (mode === "scheme") {
    fetch("kvtest://files/some/path?x=1", { method: "POST", body: "hello" })
      .then((r) => r.text().then((t) => ({ status: r.status, text: t, header: r.headers.get("x-test") })))
      .then((v) => bridge.invoke("report", v), (e) => bridge.invoke("report", { error: String(e) }));
  }
  if (mode === "slow") {
    // The slow answer is asked for first; the fast one and a command must not wait for it.
    const order = [];
    const digest = (buf) => new Uint8Array(buf).reduce((h, b) => (h * 31 + b) % 1000003, 0);
    const slow = fetch("kvtest://slow/big").then((r) =>
      r.arrayBuffer().then((b) => {
        order.push("slow");
        return { status: r.status, length: b.byteLength, digest: digest(b) };
      }));
    fetch("kvtest://fast/small").then((r) => r.text()).then((t) => {
      order.push("fast");
      bridge.invoke("fast", { text: t });
    });
    bridge.invoke("ping", {});
    slow.then((v) => bridge.invoke("report", Object.assign(v, { order: order })),
              (e) => bridge.invoke("report", { error: String(e) }));
  }
  if (mode === "gone") fetch("kvslow://parked/x").catch(() => {});
  if (mode === "media") {
    const load = (src) =>
      new Promise((done) => {
        const img = document.createElement("img");
        img.onload = () => done({ loaded: true, width: img.naturalWidth });
        img.onerror = () => done({ loaded: false, width: 0 });
        img.src = src;
        document.body.appendChild(img);
      });
    Promise.all([
      load("kavdron-media://localhost/images/ab/cached.webp"),
      load("kavdron-media://localhost/images/ab/missing.webp"),
    ]).then(([cached, missing]) => bridge.invoke("report", { cached: cached, missing: missing }));
  }
  if (mode === "queries") {
    // Asked once the test has seen the window on screen.
    bridge.listen("ask", () => {
      const ops = ["title", "inner_size", "outer_size", "inner_position", "outer_position", "is_visible",
                   "is_decorated", "is_resizable", "is_fullscreen", "is_maximized", "is_minimized"];
      Promise.all(ops.map((op) => bridge.invoke("plugin:window|" + op, {}).then((v) => [op, v], (e) => [op, "error: " + e])))
        .then((all) => bridge.invoke("report", Object.fromEntries(all)));
    });
  }
  bridge.invoke("ready", { href: location.href });
})();
