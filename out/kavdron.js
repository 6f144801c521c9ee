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
      return this.invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo(label, event, payload) {
      return this.invoke("plugin:event|emit_to", { target: label, event: event, payload: payload === undefined ? null : payload });
    },
    describe: describe,
  };
})();
