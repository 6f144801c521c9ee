// Fetches each file the benchmark names and reports when its last byte is in the page.
"use strict";
(function () {
  const bridge = window.__KAVDRON__;
  bridge.listen("fetch", async (e) => {
    try {
      const r = await fetch(e.payload.url);
      const body = await r.arrayBuffer();
      bridge.invoke("fetched", { status: r.status, size: body.byteLength });
    } catch (err) {
      bridge.invoke("fetched", { error: String(err) });
    }
  });
  bridge.invoke("ready", {});
})();
