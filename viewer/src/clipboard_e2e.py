#!/usr/bin/python3
"""Clipboard reads in the real zorvane-kivra-viewer: its product pages read
text another program copied, without the engine asking anyone, and a page
of any other origin is refused, as the engine decides by default, also
when a product page shows it in a frame.

The product's host names are fixed in the program, so the test runs in
private namespaces where app.zorvane.com, dev.zorvane.com, the sign-in host
accounts.google.com and a host under the hosted-app domain are 127.0.0.1,
served over HTTPS with a CA made for this run (tests/e2e/private_net.py).
The viewer opens the first page of a chain of steps; in each a real pointer
click (an XTEST click, a user gesture) on the page that fills the window,
top-level or in a frame, reads the clipboard and reports the outcome to the
test's server, and the window then moves on to the next step.

Usage: clipboard_e2e.py --binary PATH   (exit code 77: the namespaces are refused)
"""
import json
import sys
import threading
import time
import urllib.parse

from viewer_world import product_site, run_private, running_viewer
from x_user import ClipboardOwner, click_window_centre

LIMIT_S = 30
PRESS_LIMIT_S = 10
COPIED = "copied elsewhere: 7f3c \u00e9\u00e8 \U0001F4CB"
PRODUCTION, DEVELOPMENT, SIGN_IN = "app.zorvane.com", "dev.zorvane.com", "accounts.google.com"
HOSTED = "kivra-test.firebaseapp.com"
HOSTS = (PRODUCTION, DEVELOPMENT, SIGN_IN, HOSTED)
READ = {"text": COPIED}
REFUSED = {"refused": "NotAllowedError"}

# Each step: its name, the page that reads (its host and how it reads or
# reports), the product page that frames it (None: it is the window's
# page), and what the read must give.
STEPS = [
    ("production page", PRODUCTION, "", None, READ),
    ("development page", DEVELOPMENT, "", None, READ),
    ("sign-in page", SIGN_IN, "", None, REFUSED),
    ("development page framed by the production page", DEVELOPMENT, "", PRODUCTION, READ),
    ("hosted-app page framed by the production page", HOSTED, "", PRODUCTION, REFUSED),
    ("sign-in page framed by the development page", SIGN_IN, "", DEVELOPMENT, REFUSED),
    ("framed hosted-app page reading through a fresh frame of its own", HOSTED, "fresh", PRODUCTION,
     REFUSED),
    # Frames of the framed page's own origin that it made itself, each with
    # a clipboard of its own, and one borrowed from such a frame.
    ("framed hosted-app page reading through a srcdoc frame of its own", HOSTED, "srcdoc", PRODUCTION,
     REFUSED),
    ("framed hosted-app page reading through a blob frame of its own", HOSTED, "blob", PRODUCTION, REFUSED),
    ("framed hosted-app page reading through a javascript: frame of its own", HOSTED, "javascript",
     PRODUCTION, REFUSED),
    ("framed hosted-app page reading through a frame it wrote itself", HOSTED, "written", PRODUCTION,
     REFUSED),
    ("framed hosted-app page reading with the read of a fresh frame of its own", HOSTED, "borrowed",
     PRODUCTION, REFUSED),
    # Reports may come in any order: this page sends its press last.
    ("production page reporting its press after its read", PRODUCTION, "press-last", None, READ),
]

# The page that reads: every report names its step; a framed page asks the
# page around it to move on, a top-level page moves on itself.
CLIP = """<!doctype html>
<meta charset="utf-8"><title>clipboard</title>
<style>html, body { margin: 0; height: 100%; } button { width: 100vw; height: 100vh; }</style>
<button id="read">read the clipboard</button>
<script>
const asked = new URLSearchParams(location.search);
const step = asked.get("step"), next = asked.get("next") || "", via = asked.get("via");
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify({step, ...what})});
const button = document.getElementById("read");
// A frame of this page's own origin, made before the click.
const own = {};
async function ownFrame(kind) {
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  if (kind === "srcdoc") frame.srcdoc = "<p>own</p>";
  else if (kind === "blob") frame.src = URL.createObjectURL(new Blob(["<p>own</p>"], {type: "text/html"}));
  else if (kind === "javascript") frame.src = "javascript:'<p>own</p>'";
  const loaded = new Promise((done) => frame.addEventListener("load", done, {once: true}));
  document.body.appendChild(frame);
  if (kind === "written") {
    frame.contentDocument.open();
    frame.contentDocument.write("<p>own</p>");
    frame.contentDocument.close();
  } else {
    // The viewer may refuse to load it: then the frame keeps its first,
    // empty document, and that is what is tried.
    await Promise.race([loaded, new Promise((done) => setTimeout(done, 5000))]);
  }
  return frame;
}
if (via !== "press-last") button.addEventListener("pointerdown", () => report({pressed: true}));
button.addEventListener("click", async () => {
  let outcome;
  try {
    let clipboard = navigator.clipboard;
    let readText = clipboard.readText;
    if (via === "fresh" || via === "borrowed") {
      const fresh = document.createElement("iframe");
      document.body.appendChild(fresh);
      if (via === "fresh") clipboard = fresh.contentWindow.navigator.clipboard;
      readText = fresh.contentWindow.Clipboard.prototype.readText;
    } else if (own[via]) {
      clipboard = own[via].contentWindow.navigator.clipboard;
    }
    if (via !== "borrowed") readText = clipboard.readText;
    outcome = {text: await readText.call(clipboard)};
  } catch (e) {
    outcome = {refused: e.name};
  }
  await report({read: outcome});
  if (via === "press-last") await report({pressed: true});
  if (window.top !== window) parent.postMessage({done: step}, "*");
  else if (next) location.href = next;
});
addEventListener("load", async () => {
  if (["srcdoc", "blob", "javascript", "written"].includes(via)) own[via] = await ownFrame(via);
  const where = own[via] ? own[via].contentWindow.location.href : undefined;
  requestAnimationFrame(() => report({ready: location.href, where}));
});
</script>
"""

# A product page that shows the reading page in a frame over all of it.
FRAMED = """<!doctype html>
<meta charset="utf-8"><title>framed</title>
<style>html, body {{ margin: 0; height: 100%; overflow: hidden; }}
iframe {{ border: 0; width: 100vw; height: 100vh; display: block; }}</style>
<iframe src={src}></iframe>
<script>
const next = {next};
addEventListener("message", (e) => {{ if (e.data && e.data.done !== undefined && next) location.href = next; }});
</script>
"""


def clip_url(host, step, via="", nxt=""):
    query = {"step": str(step)}
    if via:
        query["via"] = via
    if nxt:
        query["next"] = nxt
    return f"https://{host}/clip?" + urllib.parse.urlencode(query)


def chain():
    """The address of each step's window page, each leading on to the next."""
    urls = [""] * len(STEPS)
    nxt = ""
    for step in reversed(range(len(STEPS))):
        _, host, via, framer, _ = STEPS[step]
        if framer is None:
            urls[step] = clip_url(host, step, via, nxt)
        else:
            query = urllib.parse.urlencode({"src": clip_url(host, step, via), "next": nxt})
            urls[step] = f"https://{framer}/framed?{query}"
        nxt = urls[step]
    return urls


class Reports:
    """What the pages told the server: (host, report) in the order they
    came, which need not be the order the pages sent them in."""

    def __init__(self):
        self.seen = []
        self.changed = threading.Condition()

    def add(self, host, report):
        with self.changed:
            self.seen.append((host, report))
            self.changed.notify_all()

    def wait(self, step, keys, limit_s, every=True):
        """The first report of `step` for each of `keys`, once every one of
        them (or, with every=False, any one) has come, by key; None when
        they have not within `limit_s`."""
        deadline = time.monotonic() + limit_s
        with self.changed:
            while True:
                found = {}
                for _, report in self.seen:
                    if report.get("step") != str(step):
                        continue
                    for key in keys:
                        if key in report and key not in found:
                            found[key] = report
                if len(found) == len(keys) or (found and not every):
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)


def site(reports):
    def answer(method, host, path, body):
        if host not in HOSTS:
            return 404, "text/plain", b"no such host"
        route, _, query = path.partition("?")
        if method == "POST" and route == "/report":
            reports.add(host, json.loads(body))
            return 204, "text/plain", b""
        if method == "GET" and route == "/clip":
            return 200, "text/html; charset=utf-8", CLIP.encode()
        if method == "GET" and route == "/framed":
            asked = urllib.parse.parse_qs(query)
            page = FRAMED.format(src=json.dumps(asked["src"][0]), next=json.dumps(asked.get("next", [""])[0]))
            return 200, "text/html; charset=utf-8", page.encode()
        return 404, "text/plain", b"not here"
    return answer


def read_on(step, reports, failures):
    """Waits for the reading page of `step`, clicks it, and answers the
    outcome of its clipboard read, or None."""
    name, host = STEPS[step][0], STEPS[step][1]
    if reports.wait(step, ["ready"], LIMIT_S) is None:
        failures.append(f"the {name} ({host}) never finished loading")
        return None
    # A click that lands before the window takes input is lost; the page
    # says when it saw the press, or its read says so for it.
    for _ in range(3):
        click_window_centre()
        if reports.wait(step, ["pressed", "read"], PRESS_LIMIT_S, every=False) is not None:
            break
    else:
        failures.append(f"the {name} ({host}) never saw the click")
        return None
    seen = reports.wait(step, ["pressed", "read"], LIMIT_S)
    if seen is None:
        failures.append(f"the {name} ({host}) never reported both the press and its clipboard read")
        return None
    return seen["read"]["read"]


def body(opts, env, scratch, failures):
    reports = Reports()
    checked = 0
    with product_site(scratch, HOSTS, site(reports)), ClipboardOwner(COPIED), \
            running_viewer(opts.binary, chain()[0], env, scratch, failures):
        for step, (name, host, _, _, want) in enumerate(STEPS):
            got = read_on(step, reports, failures)
            checked += 1
            if got is None:
                break
            if got != want:
                failures.append(f"the clipboard read of the {name} ({host}) gave {got!r}, not {want!r}")
    if failures:
        print(f"the pages reported: {reports.seen!r}", file=sys.stderr)
    return checked


if __name__ == "__main__":
    sys.exit(run_private("clipboard", body))
