#!/usr/bin/python3
"""The window layout and appearance in the real zorvane-desktop, driven
through WebKitWebDriver: the page's appearance choice repaints the window and
reaches the page as "appearance-resolved", and the size the window had when
it was closed comes back at the next start.

Usage: window_state_e2e.py --binary PATH
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, run_e2e  # noqa: E402

LISTEN = ("const done = arguments[arguments.length - 1];"
          "const go = () => {"
          "  if (!window.__ZORVANE__) return setTimeout(go, 20);"
          "  window.__appearance = [];"
          "  window.__ZORVANE__.listen('appearance-resolved',"
          "    (payload) => window.__appearance.push(payload))"
          "    .then(() => done(true), (e) => done(String(e)));"
          "};"
          "go();")
SEEN = "return window.__appearance;"


def layout_of(env):
    config = env["XDG_CONFIG_HOME"]
    for folder in (os.path.join(config, name) for name in os.listdir(config)):
        path = os.path.join(folder, "layout.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return json.load(f)
    return None


def wait_for_saved_window(env, limit_s=10):
    """The "window" member of layout.json once the close has written it."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        window = (layout_of(env) or {}).get("window")
        if window:
            return window
        time.sleep(0.05)
    return None


def check_appearance(program, env, failures):
    """One start: the choice is applied, announced, answered and stored."""
    listening = program.async_script(LISTEN)
    if listening is not True:
        failures.append(f"could not listen for the appearance: {listening!r}")
        return
    steps = [("light", "light"), ({"dark": None}, "dark"), ("light", "light")]
    for number, (choice, resolved) in enumerate(steps, start=1):
        answer = program.invoke("set_appearance_theme", {"theme": choice})
        want = resolved if isinstance(choice, str) else "dark"
        if answer != {"ok": want}:
            failures.append(f"set_appearance_theme {choice!r} answered {answer!r}")
        seen = program.wait_for(f"const s = window.__appearance; return s.length >= {number} && s;")
        if not seen or seen[number - 1] != resolved:
            failures.append(f"after {choice!r} the page saw {seen!r}, expected {resolved!r} last")
        for command, expected in (("resolved_appearance", resolved), ("appearance_theme", want)):
            got = program.invoke(command)
            if got != {"ok": expected}:
                failures.append(f"{command} answered {got!r}, expected {expected!r}")
    stored = layout_of(env)
    if not stored or stored.get("appearance", {}).get("theme") != "light":
        failures.append(f"layout.json holds {stored!r}, not the light choice")


def check(opts, env, scratch, failures):
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        check_appearance(program, env, failures)
        checked += 1
        program.post("/window/rect", {"width": 1234, "height": 777})
        size = program.invoke("shell:window:inner_size")
        closed = program.invoke("shell:window:close")
        if closed.get("error"):
            failures.append(f"closing the window answered {closed!r}")
        window = wait_for_saved_window(env)
        want = size.get("ok") or {}
        if not window or (window.get("width"), window.get("height")) != (
                float(want.get("width", -1)), float(want.get("height", -1))):
            failures.append(f"closing saved {window!r}, the window was {size!r}")
        if (want.get("width"), want.get("height")) != (1234, 777):
            failures.append(f"the window did not take the size it was given: {size!r}")
    failures.extend(program.shutdown_errors)
    checked += 1

    # The next start restores that size and the stored choice.
    with DrivenProgram(opts.binary, env=env) as program:
        size = program.invoke("shell:window:inner_size")
        if size != {"ok": {"width": 1234, "height": 777}}:
            failures.append(f"the next start opened at {size!r}, not 1234x777")
        theme = program.invoke("appearance_theme")
        if theme != {"ok": "light"}:
            failures.append(f"the next start answered the choice {theme!r}")
    return checked + 1


if __name__ == "__main__":
    sys.exit(run_e2e("window-state-e2e", check))
