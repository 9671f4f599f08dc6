#!/usr/bin/env python3
"""Time from process start to the "Velmora Launcher started" line, under a private Xvfb.

launcher_startup.py LAUNCHER [RUNS] [BARE_WINDOW]: with BARE_WINDOW (bench/bare_window.cpp), the
same is timed for a Qt window that does nothing, linked with the libraries the launcher loads at
its start: the floor of any such program on this machine. The runs alternate between the two."""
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
        programs = [exe] + sys.argv[3:4]
        for program in programs:
            one_run(program, env)  # warm the file cache
        times = {program: [] for program in programs}
        for _ in range(runs):
            for program in programs:
                times[program].append(one_run(program, env))
        launcher = sorted(times[exe])
        print(f"launcher start-up to 'Velmora Launcher started' ({runs} runs, Xvfb): "
              f"median {statistics.median(launcher):.1f} ms, min {launcher[0]:.1f} ms, max {launcher[-1]:.1f} ms "
              f"(target < 100 ms median on a quiet machine)")
        if len(programs) > 1:
            bare = sorted(times[programs[1]])
            print(f"bare Qt window with the launcher's libraries, the floor on this machine ({runs} runs): "
                  f"median {statistics.median(bare):.1f} ms, min {bare[0]:.1f} ms, max {bare[-1]:.1f} ms; "
                  f"the launcher's own part: {statistics.median(launcher) - statistics.median(bare):.1f} ms")
    finally:
        stop_xvfb(xvfb)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
