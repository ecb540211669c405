// Runs first in every frame of every viewer window. The engine's clipboard
// request does not say which frame asks, and the viewer grants a read by
// the address of the window's page; so a frame of any other origin inside a
// product page would read with the product page's grant. Such a frame gets
// clipboard reads that refuse as the engine does when it denies them. A top
// frame keeps the engine's own, since its request is judged by its address.
// The engine does not run this script in every frame such a frame can make
// (one whose own load was refused keeps an empty document without it), so
// such a frame also tells the viewer that it is there, before any script of
// its page runs: from then on the viewer grants no read to the page at all.
((productOrigins, announce) => {
  "use strict";
  if (window.top === window || productOrigins.includes(location.origin)) return;
  try {
    window.webkit.messageHandlers[announce].postMessage(location.origin);
  } catch (e) {
    // Without the handler the viewer grants no read to any frame anyway.
  }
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
