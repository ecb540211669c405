#!/usr/bin/python3
"""A product page in the real zorvane-kivra-viewer sets its own window's
theme ("shell:window:set_theme"): light, dark, or none to follow the
desktop again, and the window's frame line takes the theme's colour as it
does when the desktop's theme changes. The calls it may not make are
refused with the shell's texts, naming each call as the page sent it.

The page runs in the private namespaces of tests/e2e/private_net.py, as
app.zorvane.com over HTTPS; it asks the test's server for each call to
make and reports the answer. The window draws its own frame (a compositing
window manager stand-in and GTK_CSD=1), read back from the X server's
pixels; the desktop's theme is dark, given by a settings portal stand-in.

Usage: window_theme_e2e.py --binary PATH   (exit code 77: the namespaces are refused)
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

from viewer_world import product_site, run_private, running_viewer
from x_user import frame_line_colour

HERE = os.path.dirname(os.path.abspath(__file__))

LIMIT_S = 30
PRODUCTION = "app.zorvane.com"
DARK_EDGE, LIGHT_EDGE = 0x143C62, 0xD0D9E2
DESKTOP_DARK = "1"

# The page asks for its next call until the test has one, makes it, and
# reports what it answered.
PAGE = """<!doctype html>
<meta charset="utf-8"><title>theme</title>
<body style="margin: 0; background: #777">
<script>
const report = (what) => fetch("/report", {method: "POST", body: JSON.stringify(what)});
async function run() {
  for (let at = 0; ; ) {
    const asked = await fetch("/call?at=" + at, {cache: "no-store"});
    if (asked.status !== 200) { await new Promise((r) => setTimeout(r, 100)); continue; }
    const call = await asked.json();
    let answer;
    try {
      answer = {ok: await window.__ZORVANE__.invoke(call.name, call.args)};
    } catch (e) {
      answer = {error: String(e)};
    }
    await report({at, answer});
    at += 1;
  }
}
addEventListener("load", () => report({ready: typeof window.__ZORVANE__}).then(run));
</script>
"""


class Calls:
    """The calls the test hands to the page, one at a time, and what the
    page reported."""

    def __init__(self):
        self.calls = []
        self.reports = queue.Queue()
        self.lock = threading.Lock()

    def give(self, name, args):
        with self.lock:
            self.calls.append({"name": name, "args": args})

    def call_at(self, at):
        with self.lock:
            return self.calls[at] if at < len(self.calls) else None


def site(calls):
    def answer(method, host, path, body):
        if host != PRODUCTION:
            return 404, "text/plain", b"no such host"
        route, _, query = path.partition("?")
        if method == "POST" and route == "/report":
            calls.reports.put(json.loads(body))
            return 204, "text/plain", b""
        if method == "GET" and route == "/call":
            call = calls.call_at(int(query.removeprefix("at=")))
            if call is None:
                return 204, "text/plain", b""
            return 200, "application/json", json.dumps(call).encode()
        if method == "GET" and route == "/theme":
            return 200, "text/html; charset=utf-8", PAGE.encode()
        return 404, "text/plain", b"not here"
    return answer


def next_report(calls, limit_s=LIMIT_S):
    try:
        return calls.reports.get(timeout=limit_s)
    except queue.Empty:
        return None


def frame_becomes(colour, limit_s=LIMIT_S):
    """Waits for the window's frame line to show `colour`; answers what it
    showed last."""
    deadline = time.monotonic() + limit_s
    shown = frame_line_colour()
    while shown != colour and time.monotonic() < deadline:
        time.sleep(0.1)
        shown = frame_line_colour()
    return shown


class Helper:
    """A helper process that says "ready" on its first line."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = self.process.stdout.readline().strip() == "ready"

    def stop(self):
        self.process.kill()
        self.process.wait()


def describe(colour):
    return "no frame line" if colour is None else f"#{colour:06X}"


# Each step: what the page calls, what it must answer, and the frame line's
# colour afterwards (None: not looked at).
STEPS = [
    ("shell:window:set_theme", {"theme": "light"}, {"ok": None}, LIGHT_EDGE),
    ("shell:window:set_theme", {"theme": "dark"}, {"ok": None}, DARK_EDGE),
    ("shell:window:set_theme", {"theme": "light"}, {"ok": None}, LIGHT_EDGE),
    ("shell:window:set_theme", {"theme": None}, {"ok": None}, DARK_EDGE),
    ("shell:window:set_theme", {"theme": "blue"},
     {"error": 'shell operation window:set_theme takes the theme "light", "dark" or null, not "blue"'}, None),
    ("shell:window:set_title", {"title": "x"},
     {"error": "Command shell:window:set_title not allowed by ACL"}, None),
    ("read_zorvane_json", {"path": "config/config.json"}, {"error": "Command read_zorvane_json not found"}, None),
]


def body(opts, env, scratch, failures):
    build = os.path.dirname(os.path.dirname(os.path.realpath(opts.binary)))
    manager = Helper([os.path.join(build, "tests/helpers/zorvane-test-wm"), "--composited"], env)
    portal = Helper([sys.executable, os.path.join(HERE, "../../tests/fakes/fake_settings_portal.py"),
                     DESKTOP_DARK], env)
    checked = 0
    calls = Calls()
    try:
        if not manager.ready or not portal.ready:
            failures.append("the window manager or the settings portal stand-in did not start")
            return 1
        with product_site(scratch, (PRODUCTION,), site(calls)), \
                running_viewer(opts.binary, f"https://{PRODUCTION}/theme", dict(env, GTK_CSD="1"), scratch,
                               failures):
            ready = next_report(calls)
            checked += 1
            if ready != {"ready": "object"}:
                failures.append(f"the product page did not load with the shell's page object: {ready!r}")
                return checked
            shown = frame_becomes(DARK_EDGE)
            checked += 1
            if shown != DARK_EDGE:
                failures.append(f"the window of a dark desktop shows {describe(shown)} as its frame line")
            for at, (name, args, want, colour) in enumerate(STEPS):
                calls.give(name, args)
                got = next_report(calls)
                checked += 1
                if got is None or got.get("at") != at:
                    failures.append(f"{name} {args}: the page reported {got!r}")
                    break
                if got["answer"] != want:
                    failures.append(f"{name} {args} answered {got['answer']!r}, not {want!r}")
                if colour is not None and (shown := frame_becomes(colour)) != colour:
                    failures.append(f"after {name} {args} the frame line shows {describe(shown)},"
                                    f" not {describe(colour)}")
    finally:
        manager.stop()
        portal.stop()
    return checked


if __name__ == "__main__":
    sys.exit(run_private("window-theme", body))
