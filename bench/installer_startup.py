#!/usr/bin/env python3
"""Time from process start to the installer's window being mapped, under a private Xvfb.

The installer prints nothing when its window appears, so the benchmark listens on the X
server itself: it asks for the root window's structure events and stops the clock at the
MapNotify of a window titled "Velmora - Full Installer". No polling, no helper processes
competing with the installer for the CPU.

Usage: installer_startup.py EXE [RUNS] [--system-path]
  --system-path  run with PATH=/usr/local/bin:/usr/bin:/bin, so that per-user shims on PATH
                 (pyenv's `python` costs about 0.4 s per call) do not count as start-up time.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from xvfb import start_xvfb, stop_xvfb

TITLE = b"Velmora - Full Installer"
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


def load_xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return xlib


def window_title(xlib, dpy, window):
    name = ctypes.c_char_p()
    if not xlib.XFetchName(dpy, window, ctypes.byref(name)) or not name.value:
        return b""
    title = name.value
    xlib.XFree(name)
    return title


def one_run(xlib, dpy, exe, env, limit_s=30.0):
    xlib.XSync(dpy, 1)  # drop events left from the previous run
    fd = xlib.XConnectionNumber(dpy)
    event = XEvent()
    start = time.perf_counter()
    proc = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        while time.perf_counter() - start < limit_s:
            while xlib.XPending(dpy):
                xlib.XNextEvent(dpy, ctypes.byref(event))
                if event.type == MAP_NOTIFY and window_title(xlib, dpy, event.xmap.window) == TITLE:
                    return (time.perf_counter() - start) * 1000.0
            if proc.poll() is not None:
                raise RuntimeError(f"installer ended with status {proc.returncode} before its window showed")
            select.select([fd], [], [], 0.05)
        raise RuntimeError("installer window did not show within the limit")
    finally:
        proc.kill()
        proc.wait()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    system_path = "--system-path" in sys.argv
    exe = args[0]
    runs = int(args[1]) if len(args) > 1 else 15
    xvfb, display = start_xvfb("1280x1000x24")
    home = tempfile.mkdtemp(prefix="velmora-bench-")
    try:
        xlib = load_xlib()
        dpy = xlib.XOpenDisplay(display.encode())
        if not dpy:
            sys.exit("bench: cannot open the Xvfb display")
        xlib.XSelectInput(dpy, xlib.XDefaultRootWindow(dpy), SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XFlush(dpy)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("WAYLAND_DISPLAY", None)
        if system_path:
            env["PATH"] = "/usr/local/bin:/usr/bin:/bin"
        one_run(xlib, dpy, exe, env)  # warm the file cache
        times = sorted(one_run(xlib, dpy, exe, env) for _ in range(runs))
        where = "PATH=/usr/local/bin:/usr/bin:/bin" if system_path else "caller's PATH"
        print(f"installer start-up to its window mapped ({runs} runs, Xvfb, {where}): "
              f"median {statistics.median(times):.1f} ms, min {times[0]:.1f} ms, max {times[-1]:.1f} ms "
              f"(target < 400 ms median)")
    finally:
        stop_xvfb(xvfb)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
