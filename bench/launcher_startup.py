#!/usr/bin/env python3
"""Time from process start to the "Velmora Launcher started" line, under a private Xvfb."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from xvfb import start_xvfb, stop_xvfb


def one_run(exe, env):
    start = time.perf_counter()
    proc = subprocess.Popen([exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for raw in proc.stdout:
            if b"Velmora Launcher started" in raw:
                return (time.perf_counter() - start) * 1000.0
        raise RuntimeError("launcher ended without its start line")
    finally:
        proc.kill()
        proc.wait()


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    xvfb, display = start_xvfb("1280x900x24")
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        # A runtime folder of its own: a launcher running elsewhere in the session would take
        # each start's window and end it before its start line.
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        one_run(exe, env)  # warm the file cache
        times = sorted(one_run(exe, env) for _ in range(runs))
        print(f"launcher start-up to 'Velmora Launcher started' ({runs} runs, Xvfb): "
              f"median {statistics.median(times):.1f} ms, min {times[0]:.1f} ms, max {times[-1]:.1f} ms "
              f"(target < 100 ms median on a quiet machine)")
    finally:
        stop_xvfb(xvfb)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
