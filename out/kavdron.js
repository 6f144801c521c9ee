// Thin helpers over the shell's bridge (window.__KAVDRON__, injected by the shell).
"use strict";
(function () {
  const bridge = window.__KAVDRON__;

  function describe(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    try { return JSON.stringify(error); } catch (_) { return String(error); }
  }

  window.kavdron = {
    available: !!bridge,
    invoke(cmd, args) {
      if (!bridge) return Promise.reject("The native bridge is missing: open this page in Kavdron POS.");
      return bridge.invoke(cmd, args || {});
    },
    listen(event, handler) {
      if (!bridge) return function () {};
      return bridge.listen(event, handler);
    },
    emit(event, payload) {
      if (!bridge) return Promise.reject("The native bridge is missing.");
      return bridge.emit(event, payload === undefined ? null : payload);
    },
    emitTo(label, event, payload) {
      if (!bridge) return Promise.reject("The native bridge is missing.");
      return bridge.emitTo(label, event, payload === undefined ? null : payload);
    },
    describe: describe,
  };
})();
