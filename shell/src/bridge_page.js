// window.__ZORVANE__ for the page's own script world. It talks to the host
// through DOM events with JSON text, which a script world of the shell's own
// (bridge_world.js) forwards to the host; the host's message handler exists
// only in that world, so no other page or frame can reach it.
(() => {
  "use strict";
  if (window.top !== window || "__ZORVANE__" in window) return;

  const pending = new Map();
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextId = 1;

  document.addEventListener("zorvane-reply", (e) => {
    if (typeof e.detail !== "string") return;
    let reply;
    try {
      reply = JSON.parse(e.detail);
    } catch {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (typeof reply.ok === "string") call.resolve(reply.ok);
    else call.reject(typeof reply.error === "string" ? reply.error : "the host gave no answer");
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

  function send(name, body) {
    return new Promise((resolve, reject) => {
      if (typeof name !== "string") {
        reject("a command name must be text");
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const message = Object.assign({ id, name }, body);
      document.dispatchEvent(new CustomEvent("zorvane-call", { detail: JSON.stringify(message) }));
    });
  }

  function bodyOf(args) {
    if (args instanceof Uint8Array) return { raw: toBase64(args) };
    if (args === undefined || args === null) return { args: "{}" };
    return { args: JSON.stringify(args) };
  }

  const invokeJson = (name, argsJson) =>
    typeof argsJson === "string"
      ? send(name, { args: argsJson })
      : Promise.reject("the arguments must be JSON text");
  const invokeRaw = (name, args) => send(name, bodyOf(args));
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
