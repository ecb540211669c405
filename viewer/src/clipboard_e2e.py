#!/usr/bin/python3
"""Clipboard reads in the real zorvane-kivra-viewer: its product pages read
text another program copied, without the engine asking anyone, and a page
of any other origin is refused, as the engine decides by default.

The product's host names are fixed in the program, so the test runs in
private namespaces where app.zorvane.com, dev.zorvane.com and the sign-in
host accounts.google.com are 127.0.0.1, served over HTTPS with a CA made for
this run (tests/e2e/private_net.py). The viewer opens the production page;
a real pointer click on each page (an XTEST click, a user gesture) reads the
clipboard and reports the outcome to the test's server; each page then moves
the window on to the next one: production, development, then the sign-in
host, where the read must be refused.

Usage: clipboard_e2e.py --binary PATH   (exit code 77: the namespaces are refused)
"""
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import private_net  # noqa: E402
from x_user import ClipboardOwner, click_window_centre  # noqa: E402
from zorvane_webdriver import run_e2e  # noqa: E402

LIMIT_S = 30
PRESS_LIMIT_S = 5
COPIED = "copied elsewhere: 7f3c \u00e9\u00e8 \U0001F4CB"
PRODUCTION, DEVELOPMENT, SIGN_IN = "app.zorvane.com", "dev.zorvane.com", "accounts.google.com"
HOSTS = (PRODUCTION, DEVELOPMENT, SIGN_IN)
# Where each page sends the window once it has read the clipboard.
NEXT = {PRODUCTION: f"https://{DEVELOPMENT}/clip", DEVELOPMENT: f"https://{SIGN_IN}/clip", SIGN_IN: ""}

PAGE = """<!doctype html>
<meta charset="utf-8"><title>clipboard</title>
<style>html, body {{ margin: 0; height: 100%; }} button {{ width: 100vw; height: 100vh; }}</style>
<button id="read">read the clipboard</button>
<script>
const next = {next};
const report = (what) => fetch("/report", {{method: "POST", body: JSON.stringify(what)}});
const button = document.getElementById("read");
button.addEventListener("pointerdown", () => report({{pressed: true}}));
button.addEventListener("click", async () => {{
  let outcome;
  try {{
    outcome = {{text: await navigator.clipboard.readText()}};
  }} catch (e) {{
    outcome = {{refused: e.name}};
  }}
  await report({{read: outcome}});
  if (next) location.href = next;
}});
addEventListener("load", () => requestAnimationFrame(() => report({{ready: location.href}})));
</script>
"""


class Reports:
    """What the pages told the server, by host, in order."""

    def __init__(self):
        self.seen = []
        self.changed = threading.Condition()

    def add(self, host, report):
        with self.changed:
            self.seen.append((host, report))
            self.changed.notify_all()

    def wait(self, host, key, after, limit_s):
        """The first report from `host` holding `key` among those after
        index `after`, with its index, or (None, after)."""
        deadline = time.monotonic() + limit_s
        with self.changed:
            while True:
                for i in range(after, len(self.seen)):
                    if self.seen[i][0] == host and key in self.seen[i][1]:
                        return self.seen[i][1], i + 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None, after
                self.changed.wait(left)


def site(reports):
    def answer(method, host, path, body):
        if host not in HOSTS:
            return 404, "text/plain", b"no such host"
        if method == "POST" and path == "/report":
            reports.add(host, json.loads(body))
            return 204, "text/plain", b""
        if method == "GET" and path.split("?")[0] == "/clip":
            return 200, "text/html; charset=utf-8", PAGE.format(next=json.dumps(NEXT[host])).encode()
        return 404, "text/plain", b"not here"
    return answer


def read_on(host, reports, at, failures):
    """Waits for the page of `host`, clicks it, and answers the outcome of
    its clipboard read (or None) and where the reports go on."""
    ready, at = reports.wait(host, "ready", at, LIMIT_S)
    if ready is None:
        failures.append(f"the page of {host} never finished loading")
        return None, at
    # A click that lands before the window takes input is lost; the page
    # says when it saw the press.
    for _ in range(3):
        click_window_centre()
        pressed, at_press = reports.wait(host, "pressed", at, PRESS_LIMIT_S)
        if pressed is not None:
            break
    else:
        failures.append(f"the page of {host} never saw the click")
        return None, at
    read, at = reports.wait(host, "read", at_press, LIMIT_S)
    if read is None:
        failures.append(f"the page of {host} never reported its clipboard read")
        return None, at
    return read["read"], at


def body(opts, env, scratch, failures):
    private_net.bring_up_loopback()
    ca, cert, key = private_net.make_certificates(scratch, HOSTS)
    private_net.map_hosts(scratch, HOSTS)
    private_net.trust_only(ca)
    reports = Reports()
    output = os.path.join(scratch, "viewer-output.txt")
    checked = 0
    with private_net.HttpsSite(cert, key, site(reports)), ClipboardOwner(COPIED), open(output, "w") as out:
        viewer = subprocess.Popen([opts.binary, f"https://{PRODUCTION}/clip"], env=env,
                                  stdout=out, stderr=subprocess.STDOUT)
        try:
            at = 0
            for host, want in ((PRODUCTION, {"text": COPIED}), (DEVELOPMENT, {"text": COPIED}),
                               (SIGN_IN, {"refused": "NotAllowedError"})):
                got, at = read_on(host, reports, at, failures)
                checked += 1
                if got is None:
                    break
                if got != want:
                    failures.append(f"the clipboard read on {host} gave {got!r}, not {want!r}")
        finally:
            viewer.terminate()
            try:
                viewer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                viewer.kill()
                viewer.wait()
    if failures:
        log = os.path.join(env["XDG_STATE_HOME"], "com.zorvane.kivra", "logs", "zorvane-kivra-viewer.log")
        for name, path in (("output", output), ("log", log)):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"the viewer's {name}:\n" + f.read()[-4000:], file=sys.stderr)
        print(f"the pages reported: {reports.seen!r}", file=sys.stderr)
    return checked


def main():
    if not private_net.inside():
        return private_net.rerun_inside()
    return run_e2e("clipboard", body)


if __name__ == "__main__":
    sys.exit(main())
