#!/usr/bin/python3
"""A chatty agent helper against the idle program, in one run of the real
zorvane-desktop driven through WebKitWebDriver: a stand-in helper prints
LINES short lines while the page listens for "zorvane://agent-cli". Printed:
the program's peak memory during the flood and what it keeps after the run,
both as the difference from the idle program measured just before; the web
process's the same way; and the round trip of the `hostname` command during
the flood against the idle program's. Every line must reach the page, in
order. Run it on a private display and bus:

  scripts/with-display bench/agent_flood_bench.py --binary build/release/bin/zorvane-desktop

It exits 1 when a target is missed: peak raised by more than 64 MB, more
than 8 MB kept after the run, or a command during the flood slower than
100 ms.
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from zorvane_webdriver import DrivenProgram, install_agent_helper, run_e2e  # noqa: E402

PEAK_LIMIT_MB = 64
KEPT_LIMIT_MB = 8
COMMAND_LIMIT_MS = 100
FLOOD_LIMIT_S = 900
# How long the program gets to hand back what a run used, once it ended.
SETTLE_S = 5

# Forty bytes a line, line end included; a mark in the data folder once a
# tenth of them is out, so the commands are timed while the flood is on.
HELPER = """\
import sys
write = sys.stdout.write
pad = 'x' * 31
for i in range({lines}):
    write('%07d %s\\n' % (i, pad))
    if i == {lines} // 10:
        sys.stdout.flush()
        open('../../flood.started', 'w').close()
sys.stdout.flush()
"""

# Counts the lines, checks their order and keeps the end of the run.
LISTEN = ("const done = arguments[arguments.length - 1];"
          "window.__flood = {lines: 0, disorder: 0, exit: null};"
          "window.__ZORVANE__.listen('zorvane://agent-cli', (p) => {"
          "  const f = window.__flood;"
          "  if (p.stream === 'exit') { f.exit = p; return; }"
          "  if (p.stream !== 'stdout') return;"
          "  if (parseInt(p.line.slice(0, 7), 10) !== f.lines) f.disorder++;"
          "  f.lines++;"
          "}).then(() => done(true), (e) => done(String(e)));")

# One `hostname` round trip as the page sees it, in milliseconds.
TIME_COMMAND = ("const done = arguments[arguments.length - 1];"
                "const start = performance.now();"
                "window.__ZORVANE__.invoke('hostname').then("
                "  () => done(performance.now() - start), (e) => done(String(e)));")


def kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def parent_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("PPid:"):
                return int(line.split()[1])
    return 0


def web_processes(pid):
    """The web processes the program started, however deep."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if "WebProces" not in f.read():  # the name cut to 15 bytes
                    continue
            ancestor = int(entry)
            while ancestor > 1 and ancestor != pid:
                ancestor = parent_of(ancestor)
            if ancestor == pid:
                found.append(int(entry))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


def patient(call):
    """The answer of a driver request, or None when the page did not answer
    in the driver's time (a flooded page may not)."""
    try:
        return call()
    except (RuntimeError, OSError) as err:
        print(f"no answer in time: {err}", file=sys.stderr)
        return None


def command_times(program, count, pause_s=0.0, until=None):
    """Round trips of `hostname`; one the driver gave up on counts as the
    time it waited."""
    times = []
    for _ in range(count):
        started = time.monotonic()
        took = patient(lambda: program.async_script(TIME_COMMAND))
        if took is None:
            took = (time.monotonic() - started) * 1000
        elif not isinstance(took, (int, float)):
            raise RuntimeError(f"hostname failed: {took!r}")
        times.append(float(took))
        if until and until():
            break
        time.sleep(pause_s)
    return times


def wait_for_end(program, limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if patient(lambda: program.script("return window.__flood.exit !== null;")):
            return True
        time.sleep(0.2)
    return False


def mb(kilobytes):
    return kilobytes / 1024


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    install_agent_helper(data, HELPER.format(lines=opts.lines))
    with DrivenProgram(opts.binary, env=env) as program:
        listening = program.async_script(LISTEN)
        if listening is not True:
            failures.append(f"could not listen: {listening!r}")
            return 1
        with open(os.path.join(data, "tmp", "tray.pid")) as f:
            pid = int(f.read().strip())
        web = web_processes(pid)

        # The idle program: its memory and a command's round trip.
        idle_times = command_times(program, 30)
        idle = kb(pid, "VmRSS")
        web_idle = {w: kb(w, "VmRSS") for w in web}
        reset_peak(pid)
        for w in web:
            reset_peak(w)

        started = time.monotonic()
        answer = program.invoke("agent_cli_start", {"mode": "leave"})
        if "ok" not in answer:
            failures.append(f"agent_cli_start answered {answer!r}")
            return 1
        mark = os.path.join(data, "flood.started")
        mark_deadline = time.monotonic() + FLOOD_LIMIT_S
        while not os.path.exists(mark) and time.monotonic() < mark_deadline:
            time.sleep(0.01)
        ended = lambda: patient(lambda: program.script("return window.__flood.exit !== null;"))  # noqa: E731
        flood_times = command_times(program, 1000, 0.05, ended)
        if not wait_for_end(program, FLOOD_LIMIT_S):
            failures.append(f"the run did not end within {FLOOD_LIMIT_S} s")
        took_s = time.monotonic() - started
        peak = kb(pid, "VmHWM")
        web_peak = {w: kb(w, "VmHWM") for w in web}
        time.sleep(SETTLE_S)
        after = kb(pid, "VmRSS")
        web_after = {w: kb(w, "VmRSS") for w in web}
        flood = patient(lambda: program.script("return window.__flood;")) or {
            "lines": -1, "disorder": -1, "exit": None}

    peak_mb, kept_mb = mb(peak - idle), mb(after - idle)
    print(f"lines: {flood['lines']} of {opts.lines} in {took_s:.1f} s, out of order: {flood['disorder']}, "
          f"exit: {flood['exit']}")
    print(f"program: idle {mb(idle):.1f} MB, peak +{peak_mb:.1f} MB, kept after +{kept_mb:.1f} MB")
    for w in web:
        print(f"web process {w}: idle {mb(web_idle[w]):.1f} MB, peak +{mb(web_peak[w] - web_idle[w]):.1f} MB, "
              f"kept after +{mb(web_after[w] - web_idle[w]):.1f} MB")
    idle_ms = statistics.median(idle_times)
    worst = max(flood_times) if flood_times else float("nan")
    median = statistics.median(flood_times) if flood_times else float("nan")
    print(f"hostname: idle median {idle_ms:.1f} ms; during the flood ({len(flood_times)} calls) "
          f"median {median:.1f} ms, worst {worst:.1f} ms, worst/idle {worst / idle_ms:.1f}x")

    if flood["lines"] != opts.lines or flood["disorder"] != 0:
        failures.append("lines were lost or reordered")
    if flood["exit"] is None or flood["exit"].get("code") != 0:
        failures.append(f"the run ended with {flood['exit']!r}")
    if peak_mb > PEAK_LIMIT_MB:
        failures.append(f"peak memory rose by {peak_mb:.1f} MB (at most {PEAK_LIMIT_MB})")
    if kept_mb > KEPT_LIMIT_MB:
        failures.append(f"{kept_mb:.1f} MB kept after the run (at most {KEPT_LIMIT_MB})")
    if not flood_times or worst > COMMAND_LIMIT_MS:
        failures.append(f"a command during the flood took {worst:.1f} ms (at most {COMMAND_LIMIT_MS})")
    return 5


if __name__ == "__main__":
    sys.exit(run_e2e("agent-flood", check,
                     [("--lines", {"type": int, "default": 3_000_000})]))
