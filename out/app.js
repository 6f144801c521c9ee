// The till's start page: start-up order, device information, sync status, errors.
"use strict";
(function () {
  const DEFAULT_BACKEND = "https://api.kavdron.com";
  const BACKEND_KEY = "kavdron.backendUrl";
  const $ = (id) => document.getElementById(id);
  let messagesEmpty = true;

  function note(text, kind) {
    const list = $("messages");
    if (messagesEmpty) { list.textContent = ""; messagesEmpty = false; }
    const item = document.createElement("li");
    if (kind) item.className = kind;
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString();
    item.append(time, " ", text);
    list.prepend(item);
    while (list.children.length > 50) list.lastChild.remove();
  }

  function setStep(id, state, detail) {
    const step = $(id);
    const badge = step.querySelector(".state");
    badge.className = "state " + state;
    badge.textContent = { pending: "waiting", running: "working", done: "done", failed: "failed", missing: "not in this build" }[state];
    step.querySelector(".detail").textContent = detail || "";
  }

  async function step(id, label, run) {
    setStep(id, "running");
    try {
      const value = await run();
      setStep(id, "done", value === null || value === undefined ? "" : summary(value));
      return true;
    } catch (e) {
      const text = kavdron.describe(e);
      // Commands whose part of the program is not built yet say so; that is not a fault.
      const missing = / is not available in this build$/.test(text);
      setStep(id, missing ? "missing" : "failed", text);
      note(label + ": " + text, missing ? "warn" : "error");
      return false;
    }
  }

  function summary(value) {
    if (typeof value === "string") return value;
    const text = JSON.stringify(value);
    return text.length > 160 ? text.slice(0, 157) + "…" : text;
  }

  function backendUrl() {
    try { return localStorage.getItem(BACKEND_KEY) || DEFAULT_BACKEND; } catch (_) { return DEFAULT_BACKEND; }
  }

  function configureSync() {
    return step("step-sync", "Sync set-up", () =>
      kavdron.invoke("sync_configure", { config: { apiBaseUrl: backendUrl(), coreTables: [], catalogTables: [] } }));
  }

  function showStatus(status) {
    if (!status || typeof status !== "object") return;
    $("sync-phase").textContent = status.phase ?? "—";
    $("sync-readiness").textContent = status.readiness ?? "—";
    $("sync-progress").textContent = status.progress === undefined ? "—" : status.progress + " %";
    $("sync-pending").textContent = status.pending ?? "—";
    $("sync-conflicts").textContent = status.conflicts ?? "—";
    const error = status.errorMessage || status.error;
    $("sync-error").textContent = error || "none";
    $("sync-error").classList.toggle("error", !!error);
  }

  async function showDevice() {
    try {
      const info = await kavdron.invoke("get_device_info", {});
      $("device-name").textContent = info.device_name;
      $("device-os").textContent = info.os;
      $("device-line").textContent = info.device_name + " · " + info.os;
    } catch (e) {
      const text = kavdron.describe(e);
      $("device-line").textContent = "Device unknown";
      $("device-name").textContent = text;
      $("device-name").classList.add("error");
      note("Device information: " + text, "error");
    }
  }

  async function start() {
    $("backend-url").value = backendUrl();
    $("backend-form").addEventListener("submit", (event) => {
      event.preventDefault();
      const url = $("backend-url").value.trim();
      try { localStorage.setItem(BACKEND_KEY, url); } catch (_) { /* private storage: keep for this run */ }
      // A configured sync engine keeps its address until the next start or user switch.
      const failed = !$("step-sync").querySelector(".state").classList.contains("done");
      note("Back end set to " + url + (failed ? "." : "; it is used from the next start."));
      if (failed) configureSync();
    });

    if (!kavdron.available) {
      note("The native bridge is missing: this page only works inside Kavdron POS.", "error");
      setStep("step-catalog", "failed", "no bridge");
      setStep("step-sync", "failed", "no bridge");
      return;
    }

    kavdron.listen("sync:status", (event) => showStatus(event.payload));
    kavdron.listen("sync:auth-needed", () => note("The back end asks for a new sign-in.", "warn"));

    showDevice();
    await step("step-catalog", "Product catalogue", () => kavdron.invoke("hydrate_catalog", {}));
    await configureSync();
  }

  window.addEventListener("error", (event) => note("Page error: " + event.message, "error"));
  window.addEventListener("unhandledrejection", (event) => note("Page error: " + kavdron.describe(event.reason), "error"));
  start();
})();
