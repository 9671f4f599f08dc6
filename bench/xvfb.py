"""A private Xvfb display for the start-up benchmarks."""
import os
import select
import subprocess
import sys
import time


def start_xvfb(screen="1280x1000x24", timeout=10.0):
    """Starts Xvfb on a display number it finds free itself; returns (process, ":N").

    Xvfb takes the first number without a live server and tells it through -displayfd, so
    leftovers of a server that was killed (a lock file, a socket) never block a run, and two
    benchmarks started together never share a display.
    """
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    answer = b""
    deadline = time.monotonic() + timeout
    try:
        while not answer.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            piece = os.read(read_end, 64)
            if not piece:
                break
            answer += piece
    finally:
        os.close(read_end)
    if not answer.strip().isdigit():
        stop_xvfb(proc)
        sys.exit("bench: could not start Xvfb")
    return proc, ":" + answer.strip().decode()


def stop_xvfb(proc):
    """Ends Xvfb so that it removes its lock file and socket; kills it only when it hangs."""
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
