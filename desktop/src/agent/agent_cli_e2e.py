#!/usr/bin/python3
"""The real zorvane-desktop driven through WebKitWebDriver, with a stand-in
for the agent's helper in its data folder: the page starts helper runs and
hears their lines and their end as "zorvane://agent-cli" events (the last
line always before the end), stages a pasted image as raw bytes and
discards it, and a run still under way when the program exits is stopped.

Usage: agent_cli_e2e.py --binary PATH
"""
import json
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, install_agent_helper, process_gone, run_e2e  # noqa: E402

LIMIT_S = 30

# The stand-in helper: "leave" waits to be stopped, every other mode tells
# what it was given and ends at once, without a final line end.
HELPER = """\
import json, os, sys, time
if sys.argv[1] == '--leave':
    with open(os.path.join('..', '..', 'leave.pid'), 'w') as f:
        f.write(str(os.getpid()))
    print('waiting', flush=True)
    time.sleep(120)
sys.stderr.write('progress\\n')
sys.stdout.write(json.dumps({'argv': sys.argv[1:]}))
sys.stdout.flush()
os._exit(0)
"""

LISTEN = ("const done = arguments[arguments.length - 1];"
          "window.__agent = [];"
          "window.__ZORVANE__.listen('zorvane://agent-cli',"
          "  (payload) => window.__agent.push(payload)).then(() => done(true),"
          "  (e) => done(String(e)));")

EVENTS_OF = "return window.__agent.filter((e) => e.run === arguments[0]);"
ENDED = "return window.__agent.some((e) => e.run === arguments[0] && e.stream === 'exit');"

# A pasted image goes over as the raw request body.
PASTE = ("const done = arguments[arguments.length - 1];"
         "const png = new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3]);"
         "window.__ZORVANE__.invoke('stage_issue_screenshot', png)"
         "  .then((v) => done({ok: v}), (e) => done({error: String(e)}));")


def check_join(program, failures):
    answer = program.invoke("agent_cli_start",
                            {"mode": "join", "payload": {"wantsQuib": True}, "server": "dev"})
    if answer != {"ok": "join-0"}:
        failures.append(f"agent_cli_start answered {answer!r}, expected join-0")
        return
    if not program.wait_for(ENDED, LIMIT_S, "join-0"):
        failures.append("the join run never ended")
        return
    events = program.script(EVENTS_OF, "join-0")
    want_line = json.dumps({"argv": ["--json-progress", "--server", "dev", "--wants-quib"]})
    want = [{"run": "join-0", "stream": "stdout", "line": want_line, "code": None},
            {"run": "join-0", "stream": "exit", "line": None, "code": 0}]
    got = [e for e in events if e["stream"] != "stderr"]
    if got != want:
        failures.append(f"the join run sent {json.dumps(events)}, expected {json.dumps(want)}")
    if {"run": "join-0", "stream": "stderr", "line": "progress", "code": None} not in events:
        failures.append(f"the join run's standard error is missing from {json.dumps(events)}")
    refused = program.invoke("agent_cli_start", {"mode": "leave", "server": "dev"})
    if refused != {"error": "the leave mode takes no server"}:
        failures.append(f"leave with a server answered {refused!r}")


def check_attachments(program, data, failures):
    staged = program.async_script(PASTE)
    image = staged.get("ok") if isinstance(staged, dict) else None
    if not image or image.get("kind") != "png" or image.get("size") != 11:
        failures.append(f"a pasted image was staged as {staged!r}")
        return
    path = os.path.join(data, "ipc", "issue-attachments", image["id"])
    if not os.path.isfile(path):
        failures.append(f"the staged image is not at {path}")
    removed = program.invoke("discard_issue_screenshots", {"ids": [image["id"]]})
    if removed != {"ok": 1} or os.path.exists(path):
        failures.append(f"discarding the image answered {removed!r}")


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    install_agent_helper(data, HELPER)
    checked = 0
    leave_pid = None
    with DrivenProgram(opts.binary, env=env) as program:
        listening = program.async_script(LISTEN)
        if listening is not True:
            failures.append(f"could not listen for agent events: {listening!r}")
            return 1
        check_join(program, failures)
        checked += 1
        check_attachments(program, data, failures)
        checked += 1

        # A run under way when the program exits is stopped with it.
        started = program.invoke("agent_cli_start", {"mode": "leave"})
        if started != {"ok": "leave-2"}:
            failures.append(f"the leave run answered {started!r}, expected leave-2")
        elif not program.wait_for("return window.__agent.some((e) => e.line === 'waiting');", LIMIT_S):
            failures.append("the leave run never said it was waiting")
        else:
            with open(os.path.join(data, "leave.pid")) as f:
                leave_pid = int(f.read())
            with open(os.path.join(data, "tmp", "tray.pid")) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
            if not process_gone(leave_pid, LIMIT_S):
                failures.append("the helper outlived the program's exit")
        checked += 1
    if leave_pid and not process_gone(leave_pid, 1):
        os.kill(leave_pid, signal.SIGKILL)
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("agent-e2e", check))
