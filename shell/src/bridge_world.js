// The shell's own script world in our page's main frame: the only place
// where the host's message handler exists. It carries calls from the page
// to the host and the answers and events back, as JSON text.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.zorvane;

  const deliver = (type, text) =>
    document.dispatchEvent(new CustomEvent(type, { detail: text }));

  document.addEventListener("zorvane-call", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    let id = null;
    try {
      id = JSON.parse(text).id;
    } catch {
      return;
    }
    handler.postMessage(text).then(
      (reply) => deliver("zorvane-reply", String(reply)),
      (err) => deliver("zorvane-reply", JSON.stringify({ id, error: String(err && err.message ? err.message : err) })),
    );
  });

  // The host calls this (in this world) to hand events to the page, as many
  // as were queued at once, each as its own "zorvane-event" in order.
  globalThis.__zorvaneDeliverEvents = (texts) => {
    for (const text of texts) deliver("zorvane-event", text);
  };
})();
