// Runs first in every frame of every viewer window. The engine's clipboard
// request does not say which frame asks, and the viewer grants a read by
// the address of the window's page; so a frame of any other origin inside a
// product page would read with the product page's grant. Such a frame gets
// clipboard reads that refuse as the engine does when it denies them. A top
// frame keeps the engine's own, since its request is judged by its address.
((productOrigins) => {
  "use strict";
  if (window.top === window || productOrigins.includes(location.origin)) return;
  const clipboard = globalThis.Clipboard && globalThis.Clipboard.prototype;
  if (!clipboard) return;
  for (const name of ["read", "readText"]) {
    if (!(name in clipboard)) continue;
    const refuse = {
      [name]() {
        return Promise.reject(new DOMException("The request is not allowed in this frame.", "NotAllowedError"));
      },
    }[name];
    Object.defineProperty(clipboard, name, { value: refuse, writable: true, enumerable: true, configurable: true });
  }
})
