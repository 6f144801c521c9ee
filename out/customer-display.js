// The shopper's screen: announces itself to the till and shows the snapshots the till sends.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const money = (v) => (typeof v === "number" ? v.toFixed(2) : v ?? "");

  function render(snapshot) {
    const lines = Array.isArray(snapshot?.lines) ? snapshot.lines : Array.isArray(snapshot?.items) ? snapshot.items : null;
    const list = $("display-lines");
    list.textContent = "";
    $("display-title").textContent = snapshot?.title || (lines && lines.length ? "Your purchase" : "Welcome");
    if (lines) {
      for (const line of lines) {
        const item = document.createElement("li");
        const name = document.createElement("span");
        name.textContent = (line.quantity ?? line.qty ?? 1) + " × " + (line.name ?? line.title ?? "");
        const amount = document.createElement("span");
        amount.textContent = money(line.total ?? line.price);
        item.append(name, amount);
        list.append(item);
      }
    }
    $("display-total").textContent = snapshot?.total === undefined ? "" : "Total " + money(snapshot.total);
    const raw = $("display-raw");
    raw.hidden = !!lines || snapshot === null || snapshot === undefined;
    raw.textContent = raw.hidden ? "" : JSON.stringify(snapshot, null, 2);
  }

  if (!kavdron.available) {
    $("display-title").textContent = "Open this page in Kavdron POS.";
    return;
  }
  kavdron.listen("customer-display://snapshot", (event) => render(event.payload));
  kavdron.emitTo("main", "customer-display://ready", null).catch((e) => {
    $("display-title").textContent = kavdron.describe(e);
  });
})();
