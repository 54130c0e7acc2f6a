"""Measures cold start (to DOMContentLoaded and to the first render of the UI)
and memory (PSS summed over the process tree 5 s after load) for perlune and
for the bare window, alternating runs, and prints ratios ours / bare, the
stripped executable's size and the UI build's chunks."""

import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "desktop"))
from perlune_desktop import (BIN_DIR, LocalServer, Session, descendants, free_port,  # noqa: E402
                             http_json, sign_in, wait_until)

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


def one_run(binary, args, idle=0, extra_env=None, after_load=None):
    """after_load(session) runs once the page has rendered, before the 5 s
    settle and the memory samples (signing in, say)."""
    home = tempfile.mkdtemp(prefix="perlune-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_RUNTIME_DIR=f"{home}/run", **(extra_env or {}))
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
        if after_load:
            after_load(session)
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


def chunk_sizes(dist):
    """(name, bytes, gzip bytes, loads before the first paint) for every
    script and style sheet of the UI build, largest first. What index.html
    names is loaded up front; every other chunk only when a screen needs it."""
    with open(os.path.join(dist, "index.html"), encoding="utf-8") as f:
        upfront = set(re.findall(r'(?:src|href)="/?(assets/[^"]+)"', f.read()))
    rows = []
    folder = os.path.join(dist, "assets")
    for name in os.listdir(folder):
        if not name.endswith((".js", ".css")):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9)), f"assets/{name}" in upfront))
    return sorted(rows, key=lambda r: -r[1])


def print_chunks(dist):
    rows = chunk_sizes(dist)
    print("UI chunks (bytes, gzip -9 bytes, when loaded):")
    for name, size, packed, first in rows:
        print(f"  {name:40} {size:>8} {packed:>8}  {'before first paint' if first else 'on demand'}")
    first = sum(r[1] for r in rows if r[3])
    print(f"  before the first paint {first} of {sum(r[1] for r in rows)} bytes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=int, default=0, help="seconds of idle memory sampling")
    parser.add_argument("--perlune", help="another perlune build to measure (an older one, say); "
                        "give --dist the UI build it embeds")
    opts = parser.parse_args()
    ours_bin = opts.perlune or os.path.join(BIN_DIR, "perlune")
    bare_bin = os.path.join(BIN_DIR, "bench_bare_window")
    ours, bare = [], []
    print(f"load average before the run: {os.getloadavg()[0]:.2f} (1 min)")
    for _ in range(opts.runs):
        ours.append(one_run(ours_bin, []))
        bare.append(one_run(bare_bin, [opts.dist]))

    if opts.runs:
        report(opts, ours, bare, ours_bin)
    print_chunks(opts.dist)
    if opts.idle:
        idle_signed_in(ours_bin, opts.idle)


def med(rows, key):
    values = [r[key] for r in rows if r[key] is not None]
    return statistics.median(values) if values else None


def report(opts, ours, bare, ours_bin):
    print(f"runs: {opts.runs} each, alternating")
    print(f"last run, PSS KiB by process: perlune {ours[-1]['by_process']}, bare {bare[-1]['by_process']}")
    for key, label in (("dcl", "start to DOMContentLoaded"), ("render", "start to first render"),
                       ("pss", "PSS of the process tree 5 s after load")):
        o, b = med(ours, key), med(bare, key)
        unit = "KiB" if key == "pss" else "ms"
        ratio = f"{o / b:.3f}" if o is not None and b else "n/a"
        goal = "1.05" if key == "pss" else "1.0"
        print(f"{label}: perlune {o} {unit}, bare {b} {unit}, ratio {ratio} (goal <= {goal})")
        print(f"  each run: perlune {[round(r[key]) for r in ours if r[key] is not None]}, "
              f"bare {[round(r[key]) for r in bare if r[key] is not None]}")
    stripped = os.path.join(tempfile.mkdtemp(), "perlune")
    subprocess.run(["strip", "-o", stripped, ours_bin], check=True)
    size = os.path.getsize(stripped)
    print(f"stripped executable: {size} bytes, {size / 1e6:.2f} MB (goal <= 3 MB)")
    shutil.rmtree(os.path.dirname(stripped))
    print(f"load average after the runs: {os.getloadavg()[0]:.2f} (1 min)")


def idle_signed_in(binary, seconds):
    """perlune signed in on the home screen against a local perlune-server,
    left alone: the nudge poll runs, nothing else happens. PSS of the tree
    is sampled every minute."""
    with LocalServer(port=free_port()) as server:
        email, password, user_id = server.verified_user("idle@example.com")
        token = server.api("POST", "/auth/login", {"email": email, "password": password})
        # Monitoring declined up front: the consent screen stays away and no
        # watcher runs, so the home screen and its nudge poll are all there is.
        server.api("PUT", "/consent", {"granted": False}, token=token["access_token"])

        def signed_in(session):
            sign_in(session, email, password, user_id)
            wait_until(lambda: session.present("//section[@aria-label='Tasks']"), timeout=60,
                       what="the home screen")

        samples = one_run(binary, [], idle=seconds, extra_env={"BACKEND_URL": server.url},
                          after_load=signed_in)["idle"]
    minutes = ", ".join(str(v) for v in samples)
    half = len(samples) // 2
    print(f"idle {seconds} s signed in, PSS of the tree each minute (KiB): {minutes}")
    print(f"idle: first {samples[0]} KiB, last {samples[-1]} KiB, ratio {samples[-1] / samples[0]:.3f}; "
          f"mean of the second half / first half "
          f"{statistics.mean(samples[half:]) / statistics.mean(samples[:half or 1]):.3f} "
          f"(goal: no steady growth)")


if __name__ == "__main__":
    main()
