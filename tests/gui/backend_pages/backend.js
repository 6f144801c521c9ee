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
  bridge.invoke("ready", { href: location.href });
})();
