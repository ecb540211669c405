#!/usr/bin/python3
"""The real zorvane-desktop driven through WebKitWebDriver with page calls
whose bodies are far larger than any command takes: a raw screenshot of
64 MiB and a report payload of 60 MB. Each is refused or answered with a
sentence, the program answers the next call, the engine collects what the
calls left behind, and the program then ends cleanly when told to: no
sanitizer report, no crash, in whichever build it runs.

Usage: large_bodies_e2e.py --binary PATH
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, install_agent_helper, process_gone, run_e2e  # noqa: E402

LIMIT_S = 120

RAW_SCREENSHOT = ("const done = arguments[arguments.length - 1];"
                  "const bytes = new Uint8Array(64 * 1024 * 1024);"
                  "bytes.set([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]);"
                  "window.__ZORVANE__.invoke('stage_issue_screenshot', bytes)"
                  "  .then((v) => done({ok: v}), (e) => done({error: String(e)}));")

LARGE_REPORT = ("const done = arguments[arguments.length - 1];"
                "const description = 'x'.repeat(60 * 1000 * 1000);"
                "window.__ZORVANE__.invoke('agent_cli_start',"
                "  {mode: 'report-issue', payload: {category: 'bug', description}})"
                "  .then((v) => done({ok: v}), (e) => done({error: String(e)}));")

# What the engine leaves behind goes now, as it would later in a long run.
COLLECT = ("const done = arguments[arguments.length - 1];"
           "let junk = [];"
           "for (let i = 0; i < 64; i++) junk.push(new Uint8Array(1024 * 1024));"
           "junk = null;"
           "setTimeout(() => done(true), 200);")

SANITIZER_SIGNS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                   "UndefinedBehaviorSanitizer")


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    install_agent_helper(data, "import sys\nsys.exit(0)\n")
    checked = 0
    program = DrivenProgram(opts.binary, env=env)
    try:
        calls(program, data, failures)
        checked = 4
    except Exception as err:  # the driver lost the program: the log says why
        failures.append(f"the program stopped answering: {err}")
    log = program.driver_log()
    for sign in SANITIZER_SIGNS:
        if sign in log:
            at = log.index(sign)
            failures.append(f"the program reported {sign!r}: {log[max(0, at - 200):at + 6000]}")
            break
    return max(checked, 1)


def calls(program, data, failures):
    with program:
        # Bodies this large take long in a sanitizer build.
        program.post("/timeouts", {"script": LIMIT_S * 1000})
        staged = program.async_script(RAW_SCREENSHOT)
        if staged != {"error": "images must be 8 MB or smaller"}:
            failures.append(f"a raw screenshot of 64 MiB was answered {staged!r}")
        report = program.async_script(LARGE_REPORT)
        if "ok" not in report:
            failures.append(f"a report of 60 MB was answered {report!r}")
        program.async_script(COLLECT)
        answer = program.invoke("hostname")
        if "ok" not in answer:
            failures.append(f"hostname after the large calls answered {answer!r}")
        with open(os.path.join(data, "tmp", "tray.pid")) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
        if not process_gone(pid, LIMIT_S):
            failures.append("the program did not end when told to")


if __name__ == "__main__":
    sys.exit(run_e2e("large-bodies", check))
