#!/usr/bin/python3
"""The join dialog in the real zorvane-desktop, driven through
WebKitWebDriver, with a stand-in for the agent's helper in its data folder:
the dialog runs the helper through agent_cli_start and shows its progress
lines, the pairing phrase first, then the pairing once it is approved.

Set ZORVANE_E2E_SHOTS to a folder to keep screenshots of the footer and the
site, report, settings and countdown dialogs in both palettes at the
default and the smallest size.

Usage: join_site_e2e.py --binary PATH
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from zorvane_webdriver import (  # noqa: E402
    DrivenProgram, click, each_look, install_agent_helper, open_from_menu, run_e2e, shoot, write_json)

LIMIT_S = 30

# The stand-in helper: a phrase and a status line, then it waits for the
# test's approval file and reports the pairing.
HELPER = """\
import json, os, sys, time
def say(event, value):
    print(json.dumps({'event': event, 'value': value}), flush=True)
if sys.argv[1:] != ['--json-progress']:
    say('error', 'this stand-in only joins')
    sys.exit(1)
say('phrase', {'pairPhrase': 'amber-fox-42', 'pairingUrl': 'https://app.zorvane.com/add?c=amber',
               'verificationUri': '', 'expiresIn': 600})
say('status', 'waiting for approval on the dashboard')
approval = os.path.join('..', '..', 'approved')
deadline = time.monotonic() + 60
while not os.path.exists(approval) and time.monotonic() < deadline:
    time.sleep(0.05)
say('authorized', {'siteId': 'site-1', 'serviceRestarted': False})
say('done', {})
"""


def text_of(test_id):
    return f"const e = document.querySelector('[data-testid=\"{test_id}\"]'); return e ? e.textContent : null;"


def shows(program, test_id, want, limit_s=LIMIT_S):
    check = f"const t = (() => {{ {text_of(test_id)} }})(); return t === {json.dumps(want)};"
    return bool(program.wait_for(check, limit_s))


def escape(program, dialog):
    program.script("document.activeElement && document.activeElement.blur();"
                   "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    program.wait_for(f"return !document.querySelector('[data-testid=\"{dialog}\"]');", 5)


def screenshots(program, folder, failures):
    for theme, width in each_look(program, failures):
        tag = f"{theme}-{width}"
        shoot(program, folder, f"footer-{tag}")
        for item, dialog, name in (("menu-report-issue", "report-issue-dialog", "report"),
                                   ("menu-settings", "settings-dialog", "settings"),
                                   ("menu-leave-site", "leave-site-dialog", "leave")):
            if open_from_menu(program, item, dialog):
                shoot(program, folder, f"{name}-{tag}")
                escape(program, dialog)
            else:
                failures.append(f"{dialog} did not open from {item}")


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    for sub in ("config", "tmp", "logs"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    install_agent_helper(data, HELPER)
    config_path = os.path.join(data, "config", "config.json")
    write_json(config_path, {"firebase": {"enabled": False, "site_id": ""}, "processes": []})
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not program.wait_for("return !!document.querySelector('[data-testid=\"footer-status\"]');", LIMIT_S):
            failures.append("the footer never showed")
            return 1
        if not open_from_menu(program, "menu-join-site", "join-site-dialog"):
            failures.append("the join dialog did not open from the menu")
            return 1
        if not shows(program, "join-phrase-hint", "click to copy"):
            failures.append(f"the phrase never arrived: {program.script(text_of('join-site-dialog'))!r}")
            return 1
        phrase = program.script(text_of("join-phrase"))
        status = program.script(text_of("join-status"))
        if phrase != "amber-fox-42" or status != "waiting for approval on the dashboard":
            failures.append(f"the dialog shows the phrase {phrase!r} and the status {status!r}")
        checked += 1
        shots = os.environ.get("ZORVANE_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            shoot(program, shots, "join-waiting")
        with open(os.path.join(data, "approved"), "w"):
            pass
        if not shows(program, "join-status", "paired"):
            failures.append(f"the pairing never showed: {program.script(text_of('join-site-dialog'))!r}")
        checked += 1
        if shots:
            shoot(program, shots, "join-paired")
            escape(program, "join-site-dialog")
            write_json(config_path, {"firebase": {"enabled": True, "site_id": "site-1"}, "processes": []})
            program.wait_for("return !!document.querySelector('[data-testid=\"app-menu-trigger\"]');", 5)
            screenshots(program, shots, failures)
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("join-e2e", check))
