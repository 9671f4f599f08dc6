#!/usr/bin/env python3
"""An update beside a fresh installation, both by the real installer against the local world.

  update_bench.py INSTALLER [ROUNDS]

Times a fresh installation (clone, environment with every dependency, model), an update to v2
(one new dependency) and an update from v2 to v2.1 (the same dependencies), each ROUNDS times
(default 1), and prints the median of each. The difference between the fresh installation and
the update with the same dependencies is what pip spends on a fresh environment.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORLD = os.path.join(os.path.dirname(HERE), "tests", "fixtures", "world", "world.py")


def start_world(folder):
    world = subprocess.Popen([sys.executable, WORLD, "--dir", folder], stdout=subprocess.PIPE, text=True)
    return world, json.loads(world.stdout.readline())


def environment(ready, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(HOME=home, VELMORA_REPO_URL=ready["repo_url"], VELMORA_JUCE_URL=ready["juce_url"],
               VELMORA_SOUNDTOUCH_URL=ready["soundtouch_url"], VELMORA_PYTORCH_INDEX=ready["pytorch_index"],
               VELMORA_LLAMA_CUDA_INDEX=ready["llama_cuda_index"], HF_ENDPOINT=ready["hf_endpoint"],
               PIP_INDEX_URL=ready["index_url"], PIP_CONFIG_FILE=os.devnull, PIP_NO_CACHE_DIR="1",
               PIP_NO_INPUT="1", VELMORA_FAKE_LOG=os.path.join(home, "fake.log"),
               PATH=ready["fake_bin"] + os.pathsep + env.get("PATH", ""),
               http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9", no_proxy="127.0.0.1,127.0.0.2")
    return env


def timed(command, env):
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stdout[-3000:]}")
    return time.monotonic() - start


def main():
    installer = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    times = {"fresh installation": [], "update to v2 (one new dependency)": [],
             "update v2 -> v2.1 (same dependencies)": []}
    with tempfile.TemporaryDirectory() as tmp:
        world, ready = start_world(os.path.join(tmp, "world"))
        try:
            for n in range(rounds):
                home = os.path.join(tmp, f"home{n}")
                os.makedirs(os.path.join(home, "Desktop"))
                env = environment(ready, home)
                folder = os.path.join(home, "Velmora")
                times["fresh installation"].append(timed(
                    [installer, "--unattended", "--install-path=" + folder, "--install-python=no",
                     "--install-cmake=no", "--install-git=no", "--run-benchmark=no", "--auto-copy-vst=no",
                     "--skip-vst-build=yes"], env))
                times["update to v2 (one new dependency)"].append(
                    timed([installer, "--update", "--ref=v2", "--install-path=" + folder], env))
                times["update v2 -> v2.1 (same dependencies)"].append(
                    timed([installer, "--update", "--ref=v2.1", "--yes", "--install-path=" + folder], env))
                shutil.rmtree(home)
        finally:
            world.terminate()
            world.wait()
    for name, values in times.items():
        print(f"{name:40s} {statistics.median(values):7.1f} s  (median of {len(values)})")


if __name__ == "__main__":
    main()
