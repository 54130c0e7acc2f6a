"""Measures cold start (to DOMContentLoaded and to the first render of the UI)
and memory (PSS summed over the process tree 5 s after load) for perlune and
for the bare window, alternating runs, and prints ratios ours / bare."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "desktop"))
from perlune_desktop import (BIN_DIR, Session, descendants, free_port, http_json,  # noqa: E402
                             wait_until)

# The page's milestones on its own clock. WebKitGTK reports no paint timing,
# so the first render is the first poll that finds the UI's root filled;
# both programs are polled the same way.
MILESTONES = """
const nav = performance.getEntriesByType("navigation")[0];
const root = document.getElementById("root");
return {
  origin: performance.timeOrigin,
  now: performance.now(),
  dcl: nav ? nav.domContentLoadedEventStart : null,
  rendered: !!(root && root.childElementCount > 0),
};
"""


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(binary, args, idle=0):
    home = tempfile.mkdtemp(prefix="perlune-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(f"{home}/run", mode=0o700)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_until(lambda: _ready(base), what="driver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation", *args]}}}}
        t0 = time.time() * 1000.0
        session = Session(base, http_json("POST", f"{base}/session", caps, timeout=90)["sessionId"])
        m = wait_until(lambda: _loaded(session), timeout=60, interval=0.01, what="first render")
        time.sleep(5)
        app = [p for p in descendants(driver.pid) if os.path.basename(_exe(p)) == os.path.basename(binary)]
        tree = app + [d for p in app for d in descendants(p)]
        result = {"dcl": m["origin"] + m["dcl"] - t0,
                  "render": m["origin"] + m["now"] - t0,
                  "pss": pss_kib(tree),
                  "by_process": {f"{p} {_comm(p)}": pss_kib([p]) for p in tree}}
        if idle:
            samples = [result["pss"]]
            end = time.monotonic() + idle
            while time.monotonic() < end:
                time.sleep(min(60, max(0, end - time.monotonic())))
                samples.append(pss_kib(tree))
            result["idle"] = samples
        return result
    finally:
        driver.terminate()
        driver.wait()
        for p in descendants(os.getpid()):
            if p != driver.pid and _exe(p).endswith(os.path.basename(binary)):
                os.kill(p, 9)
        shutil.rmtree(home, ignore_errors=True)


def _exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def _ready(base):
    try:
        http_json("GET", f"{base}/status", timeout=2)
        return True
    except Exception:
        return False


def _loaded(session):
    m = session.execute(MILESTONES)
    return m if m["dcl"] and m["rendered"] else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=int, default=0, help="seconds of idle memory sampling")
    opts = parser.parse_args()
    ours_bin = os.path.join(BIN_DIR, "perlune")
    bare_bin = os.path.join(BIN_DIR, "bench_bare_window")
    ours, bare = [], []
    for _ in range(opts.runs):
        ours.append(one_run(ours_bin, []))
        bare.append(one_run(bare_bin, [opts.dist]))

    def med(rows, key):
        values = [r[key] for r in rows if r[key] is not None]
        return statistics.median(values) if values else None

    print(f"runs: {opts.runs} each, alternating")
    print(f"last run, PSS KiB by process: perlune {ours[-1]['by_process']}, bare {bare[-1]['by_process']}")
    for key, label in (("dcl", "start to DOMContentLoaded"), ("render", "start to first render"),
                       ("pss", "PSS of the process tree 5 s after load")):
        o, b = med(ours, key), med(bare, key)
        unit = "KiB" if key == "pss" else "ms"
        ratio = f"{o / b:.3f}" if o is not None and b else "n/a"
        print(f"{label}: perlune {o} {unit}, bare {b} {unit}, ratio {ratio} (goal <= 1.15)")
    stripped = os.path.join(tempfile.mkdtemp(), "perlune")
    subprocess.run(["strip", "-o", stripped, ours_bin], check=True)
    print(f"stripped executable: {os.path.getsize(stripped) / 1e6:.2f} MB (goal <= 5 MB)")
    shutil.rmtree(os.path.dirname(stripped))
    if opts.idle:
        idle = one_run(ours_bin, [], idle=opts.idle)["idle"]
        print(f"idle {opts.idle} s: PSS first {idle[0]} KiB, last {idle[-1]} KiB, "
              f"ratio {idle[-1] / idle[0]:.3f} (goal: no growth)")


if __name__ == "__main__":
    main()
