"""A private Xvfb display for the start-up benchmarks."""
import os
import subprocess
import sys
import time


def start_xvfb(first=120, last=200, screen="1280x1000x24"):
    """Starts Xvfb on the first free display number; returns (process, ":N")."""
    for display in range(first, last):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", screen, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                return proc, f":{display}"
            time.sleep(0.05)
        proc.kill()
    sys.exit("bench: could not start Xvfb")
