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

  // The host reads UTF-8. The call's bytes are made in a buffer kept from
  // call to call (the host is done with them once the call is sent), which
  // is quicker than the engine's own conversion of a large text; a lone
  // surrogate, which UTF-8 has no form for, becomes U+FFFD as in any UTF-8
  // encoder, instead of cutting the text short.
  const utf8 = new TextEncoder();
  const kKeptBytes = 1 << 20;
  let kept = new Uint8Array(64 * 1024);
  const bytesOf = (text) => {
    const most = text.length * 3;
    let buffer = kept;
    if (most > kept.length) {
      buffer = new Uint8Array(most);
      if (most <= kKeptBytes) kept = buffer;
    }
    return buffer.subarray(0, utf8.encodeInto(text, buffer).written);
  };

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
      hostCall(bytesOf(text), (reply) => deliver("zorvane-reply", `${id} ok\n${reply}`), refuse);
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
