#!/usr/bin/env python3
"""Compiles every source a Windows build would compile with the MinGW-w64 cross compiler,
against Qt's headers with the build's own definitions and warnings, and checks that every
function or object of ours that a Windows program uses is defined by that program's sources.

Usage: check_windows_sources.py SOURCES_TXT WORK_DIR [--compiler G++] [--nm NM] [--launcher CCACHE]
SOURCES_TXT is written by cmake/windows_check.cmake.

A file of a system's own (system_sources.cmake's Windows lists) must compile without a warning;
a common file without an error. Compiling to an object runs the same front end as a syntax-only
pass, so one compile per file gives both the diagnostics and the symbols.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

QT_ROOT_PATTERN = re.compile(r"/qt6(/Qt\w+)?/?$")


def parse_sources(path):
    programs, targets, current = [], {}, None
    for raw in Path(path).read_text().splitlines():
        kind, _, value = raw.partition(" ")
        value = value.strip()
        if kind == "program":
            programs.append(value.split())
        elif kind == "target":
            current = targets.setdefault(value, {"define": [], "include": [], "option": [],
                                                 "moc": [], "common": [], "system": []})
        elif current is not None and kind in current and value:
            current[kind].append(value)
    return programs, targets


def third_party_headers(work, linux_dirs):
    """A folder holding only the third-party headers our sources include (OpenSSL, curl,
    SQLite, SQLiteCpp, nlohmann), so the system's own Linux headers never stand in for
    Windows ones."""
    shim = work / "include"
    if shim.exists():
        shutil.rmtree(shim)
    shim.mkdir(parents=True)
    for name in ("openssl", "curl", "SQLiteCpp", "nlohmann", "sqlite3.h"):
        found = [Path(d) / name for d in linux_dirs if (Path(d) / name).exists()]
        if not found:
            continue
        if found[0].is_file():
            (shim / name).symlink_to(found[0])
            continue
        # OpenSSL splits its headers between the common and the multiarch folder.
        target = shim / name
        target.mkdir()
        for folder in found:
            for entry in folder.iterdir():
                if not (target / entry.name).exists():
                    (target / entry.name).symlink_to(entry)
    return shim


def flags_for(target, shim, source_dir, binary_dir):
    flags = ["-std=gnu++20", "-O0", "-Wall", "-Wextra"]
    flags += ["-D" + d for d in target["define"]]
    for folder in target["include"]:
        if "/mkspecs/" in folder:
            continue  # Linux's qplatformdefs; a Windows build has its own
        if folder.startswith((source_dir, binary_dir)):
            flags.append("-I" + folder)
        elif QT_ROOT_PATTERN.search(folder):
            flags += ["-isystem", folder]
    flags += ["-isystem", str(shim)]
    flags += [o for o in target["option"] if o not in ("-Wall", "-Wextra", "-fPIC")]
    return flags


def compile_one(job):
    compiler, flags, source, obj, strict = job
    obj.parent.mkdir(parents=True, exist_ok=True)
    command = compiler + flags + (["-Werror"] if strict else []) + ["-c", source, "-o", str(obj)]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    return source, obj, result.returncode, result.stderr, time.monotonic() - started


def symbols(nm, obj):
    out = subprocess.run([nm, "-P", str(obj)], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind in ("U", "w"):
            undefined.add(name)
        elif kind.isupper() or kind in ("v", "i"):
            defined.add(name)
    return defined, undefined


# First names that belong to the C++ library, the compiler's run-time or a dependency.
FOREIGN_NAMES = {"__gnu_cxx", "__cxxabiv1", "__gnu_debug", "SQLite", "nlohmann"}
GLOBAL_OPERATORS = {"nw", "na", "dl", "da"}  # operator new / delete


def first_name(mangled):
    """The outermost name of a mangled symbol (a namespace, class or free function), or None
    for the C++ library's std and for names that are not ours to define."""
    s = mangled[2:]
    # Special names: vtable, typeinfo, typeinfo name, thunks, guard variables, local entities.
    while True:
        if s.startswith(("TV", "TI", "TS", "GV", "TT")):
            s = s[2:]
        elif s.startswith(("Th", "Tv")):
            s = re.sub(r"^T[hv]n?\d+_(n?\d+_)?", "", s)
        elif s.startswith("Z"):
            s = s[1:]
        else:
            break
    if s.startswith("N"):
        s = s[1:].lstrip("rVKRO")
    if s[:2] in ("St", "Sa", "Sb", "Ss", "Si", "So", "Sd"):
        return None
    if s[:2] in GLOBAL_OPERATORS:
        return None
    match = re.match(r"(\d+)", s)
    if not match:
        return None
    length = int(match.group(1))
    start = len(match.group(1))
    return s[start:start + length]


# Qt's namespaces and free functions that have no header of their own.
QT_NAME_PATTERN = re.compile(r"^(Qt|QtPrivate|QtGlobalStatic|QtSharedPointer|QtStringBuilder|Qt\w*Private|q[A-Z_]\w*|qt_\w*)$")


def qt_class_names(targets):
    """Qt ships one header per class, named for it (QtWidgets/QDialog): those are Qt's names."""
    names = set()
    for target in targets.values():
        for folder in target["include"]:
            if QT_ROOT_PATTERN.search(folder) and os.path.isdir(folder):
                names.update(n for n in os.listdir(folder) if n.startswith("Q") and "." not in n)
    return names


def is_ours(name, qt_names=frozenset()):
    # Most of Qt's and all of the system's functions come from DLLs (__imp_); C functions are
    # unmangled; virtual functions of Qt's classes are named by the vtables that use them.
    if not name.startswith("_Z"):
        return False
    first = first_name(name)
    if first is None or first in FOREIGN_NAMES or first.startswith("__"):
        return False
    return first not in qt_names and not QT_NAME_PATTERN.match(first)


def demangle(names):
    if not names:
        return {}
    filt = shutil.which("x86_64-w64-mingw32-c++filt") or shutil.which("c++filt")
    if not filt:
        return {n: n for n in names}
    out = subprocess.run([filt], input="\n".join(names), capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sources")
    parser.add_argument("work")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("--compiler", default="x86_64-w64-mingw32-g++-posix")
    parser.add_argument("--nm", default="x86_64-w64-mingw32-nm")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--linux-include", action="append", default=[])
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)

    if not shutil.which(args.compiler) or not shutil.which(args.nm):
        print(f"{args.compiler} or {args.nm} is missing: install g++-mingw-w64-x86-64-posix "
              "(scripts/setup does)", file=sys.stderr)
        return 1
    started = time.monotonic()
    work = Path(args.work)
    programs, targets = parse_sources(args.sources)
    shim = third_party_headers(work, args.linux_include or ["/usr/include"])
    compiler = ([args.launcher] if args.launcher else []) + [args.compiler]

    jobs = []
    for name, target in targets.items():
        flags = flags_for(target, shim, args.source_dir, args.binary_dir)
        for kind in ("common", "system", "moc"):
            for source in target[kind]:
                if kind == "moc" and not Path(source).exists():
                    continue
                rel = os.path.relpath(source, args.binary_dir if kind == "moc" else args.source_dir)
                obj = work / "obj" / name / (rel.replace("..", "_") + ".o")
                jobs.append((compiler, flags, source, obj, kind == "system"))

    failed, objects, warnings = [], {}, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for (source, obj, code, stderr, _), job in zip(pool.map(compile_one, jobs), jobs):
            owner = obj.relative_to(work / "obj").parts[0]
            if stderr.strip():
                print(stderr.rstrip())
                warnings += stderr.count("warning:")
            if code != 0:
                failed.append(source)
            else:
                objects.setdefault(owner, []).append(obj)

    missing_total = 0
    if not failed:
        qt_names = qt_class_names(targets)
        per_target = {}
        for owner, objs in objects.items():
            defined, undefined = set(), set()
            for obj in objs:
                d, u = symbols(args.nm, obj)
                defined |= d
                undefined |= u
            per_target[owner] = (defined, undefined)
        for program in programs:
            defined, undefined = set(), set()
            for part in program:
                d, u = per_target.get(part, (set(), set()))
                defined |= d
                undefined |= u
            missing = sorted(n for n in undefined - defined if is_ours(n, qt_names))
            names = demangle(missing)
            for n in missing:
                print(f"{program[0]}: no Windows source defines {names.get(n, n)}  [{n}]")
            missing_total += len(missing)

    elapsed = time.monotonic() - started
    print(f"Windows compile check: {len(jobs)} files, {len(failed)} failed, {warnings} warnings, "
          f"{missing_total} undefined symbols of ours, {elapsed:.0f} s")
    for source in failed:
        print(f"FAILED: {source}")
    return 1 if failed or missing_total else 0


if __name__ == "__main__":
    sys.exit(main())
