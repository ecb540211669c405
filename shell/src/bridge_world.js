// The shell's own script world in our page's main frame: the only place
// where the host's function (given by the page bridge module) exists. It
// carries calls from the page to the host and the answers and events back,
// as text that it never parses:
// a call is "<id> <kind> <name>\n<body>", an answer "<id> ok\n<json>" or
// "<id> error\n<sentence>".
(() => {
  "use strict";
  if (window.top !== window) return;
  const hostCall = globalThis.__zorvaneHostCall;

  const deliver = (type, text) =>
    document.dispatchEvent(new CustomEvent(type, { detail: text }));

  document.addEventListener("zorvane-call", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    const space = text.indexOf(" ");
    if (space <= 0) return;
    const id = text.slice(0, space);
    const refuse = (err) => deliver("zorvane-reply", `${id} error\n${String(err && err.message ? err.message : err)}`);
    if (typeof hostCall !== "function") {
      refuse("the page bridge module is not loaded");
      return;
    }
    try {
      // The host reads UTF-8, which has no form for a lone surrogate: it
      // becomes U+FFFD here, as in any UTF-8 encoder, instead of cutting
      // the text short on the way.
      hostCall(text.toWellFormed(), (reply) => deliver("zorvane-reply", `${id} ok\n${reply}`), refuse);
    } catch (err) {
      refuse(err);
    }
  });

  // The host calls this (in this world) to hand events to the page, as many
  // as were queued at once, each as its own "zorvane-event" in order.
  globalThis.__zorvaneDeliverEvents = (texts) => {
    for (const text of texts) deliver("zorvane-event", text);
  };
})();
