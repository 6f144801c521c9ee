// Test-only start page: drives the bridge and the policy, and reports to the test's collector.
"use strict";
(async function () {
  const query = new URLSearchParams(location.search);
  const collector = query.get("collector");
  const forbidden = query.get("forbidden");
  const bridge = window.__KAVDRON__;
  const report = (what, data) =>
    fetch(collector + "/" + what, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
  const settle = (promise) => promise.then((ok) => ({ ok: ok }), (err) => ({ err: err }));
  const out = { bridge: !!bridge, href: location.href, hashedInlineRan: window.probeInlineRan === true };
  if (!bridge) { await report("result", out); return; }

  out.deviceInfo = await settle(bridge.invoke("get_device_info", {}));
  await report("first-reply", { deviceInfo: out.deviceInfo });

  out.unknown = await settle(bridge.invoke("no_such_command", {}));
  out.badCommandName = await settle(bridge.invoke("two\nlines", {}));

  // Events: one sent to every window comes back to this page, in order.
  const seen = [];
  const unlisten = bridge.listen("probe:ping", (e) => seen.push(e.payload));
  for (let n = 1; n <= 3; n++) await bridge.emit("probe:ping", { n: n });
  await bridge.emitTo("main", "probe:ping", { n: 4 });
  await bridge.emitTo("nobody", "probe:ping", { n: 5 });
  await new Promise((r) => setTimeout(r, 300));
  unlisten();
  out.events = seen;

  // A script inserted inline at run time must not run.
  window.addEventListener("securitypolicyviolation", (e) => (out.violations = (out.violations || []).concat(e.violatedDirective)));
  const s = document.createElement("script");
  s.textContent = "window.probeInjectedRan = true;";
  document.head.appendChild(s);
  await new Promise((r) => setTimeout(r, 100));
  out.injectedRan = window.probeInjectedRan === true;

  // A host the policy does not list is refused.
  try {
    await fetch(forbidden + "/probe");
    out.forbiddenFetch = "allowed";
  } catch (e) {
    out.forbiddenFetch = "refused: " + e;
  }

  // An iframe, even of the application's own pages, gets no bridge.
  out.frameBridge = await new Promise((resolve) => {
    window.addEventListener("message", (e) => resolve(e.data.frameBridge), { once: true });
    const frame = document.createElement("iframe");
    frame.src = "frame.html";
    document.body.appendChild(frame);
    setTimeout(() => resolve("no answer"), 5000);
  });

  // A message without the bridge's secret is dropped: its reply would never come.
  window.webkit.messageHandlers.kavdron.postMessage("not-the-secret\ni\n1\nget_device_info\n{}");

  document.getElementById("probe-state").textContent = "done";
  await report("result", out);
  // Last: a remote page in this window must find no bridge either.
  if (query.get("remote")) location.href = query.get("remote");
})();
