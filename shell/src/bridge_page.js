// window.__ZORVANE__ for the page's own script world. It talks to the host
// through DOM events with text, which a script world of the shell's own
// (bridge_world.js) forwards to the host; the host's function exists only
// in that world, so no other page or frame can reach it. A call's
// arguments are encoded once, and its answer parsed once, here.
(() => {
  "use strict";
  if (window.top !== window || "__ZORVANE__" in window) return;

  const pending = new Map();
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextId = 1;

  document.addEventListener("zorvane-reply", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    const space = text.indexOf(" ");
    const end = text.indexOf("\n");
    if (space <= 0 || end < space) return;
    const id = Number(text.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const body = text.slice(end + 1);
    if (text.slice(space + 1, end) === "ok") call.resolve(body);
    else call.reject(body || "the host gave no answer");
  });

  document.addEventListener("zorvane-event", (e) => {
    if (typeof e.detail !== "string") return;
    let message, payload;
    try {
      message = JSON.parse(e.detail);
      payload = JSON.parse(message.payload);
    } catch {
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload, message.payload);
      } catch (err) {
        console.error(err);
      }
    }
  });

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function send(name, kind, body) {
    return new Promise((resolve, reject) => {
      if (typeof name !== "string" || name.includes("\n")) {
        reject("a command name must be text on one line");
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent("zorvane-call", { detail: `${id} ${kind} ${name}\n${body}` }));
    });
  }

  function sendArgs(name, args) {
    if (args instanceof Uint8Array) return send(name, "b", toBase64(args));
    if (args === undefined || args === null) return send(name, "j", "{}");
    let text;
    try {
      text = JSON.stringify(args);
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    return send(name, "j", text);
  }

  const invokeJson = (name, argsJson) =>
    typeof argsJson === "string" ? send(name, "j", argsJson) : Promise.reject("the arguments must be JSON text");
  const invokeRaw = (name, args) => sendArgs(name, args);
  const invoke = (name, args) => invokeRaw(name, args).then((text) => JSON.parse(text));

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "a listener must be a function";
    const id = JSON.parse(await invokeJson("shell:event:listen", JSON.stringify({ event })));
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const handlers = listeners.get(event);
      if (handlers) {
        handlers.delete(id);
        if (handlers.size === 0) listeners.delete(event);
      }
      invokeJson("shell:event:unlisten", JSON.stringify({ event, id })).catch(() => {});
    };
  }

  Object.defineProperty(window, "__ZORVANE__", {
    value: Object.freeze({ invoke, invokeRaw, invokeJson, listen, platform: "linux" }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
