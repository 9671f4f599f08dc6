"""The stand-in as the launcher and the installer see it: its folder, command line, .env,
/health, signals, and the switches that make it misbehave on purpose."""

import json
import os
import signal
import socket
import stat
import struct
import subprocess
import sys
import shutil
import tempfile
import time
import unittest

from support import STANDIN_DIR, StandIn, free_port, request


class SettingsTests(unittest.TestCase):
    def test_options_win_over_the_env_file(self):
        file_port, port = free_port(), free_port()
        dotenv = ("# written by hand\n"
                  f"PORT={file_port}\n"
                  "export HOST = 127.0.0.1\r\n"
                  "ENVIRONMENT=prod  # overridden below\n"
                  "AUDIO_MODEL='someone/audio-model'\n"
                  "MODEL_PATH=/models/from-file.gguf\n"
                  "HF_TOKEN=hf_from_file_0000\n")
        argv = ["--port", str(port), "--environment", "dev", "--model-path", "/models/cli.gguf"]
        s = StandIn(self, argv, dotenv=dotenv,
                    env={"HF_TOKEN": "hf_from_environment_1234",
                         "VELMORA_STANDIN_RECORD": "record.json"})
        s.start().wait_ready(port)

        with open(os.path.join(s.cwd, "record.json"), encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(s.cwd, "record.json")).st_mode), 0o600)
        self.assertEqual(record["argv"], argv)
        self.assertEqual(record["cwd"], s.cwd)
        self.assertEqual(record["pythonioencoding"], "utf-8")
        self.assertEqual(record["hf_token"], "hf_from_environment_1234")
        self.assertEqual(record["settings"], {
            "model_path": "/models/cli.gguf", "host": "127.0.0.1", "port": port,
            "environment": "dev", "audio_model": "someone/audio-model",
            "use_stored_keys": False, "hf_token": "hf_from_environment_1234"})
        self.assertIn(f"Uvicorn running on http://127.0.0.1:{port}", s.stdout())
        output = s.stdout() + s.stderr()
        for token in ("hf_from_environment_1234", "hf_from_file_0000"):
            self.assertNotIn(token, output)

    def test_env_file_alone_and_utf8_output_whatever_the_encoding_asked(self):
        port = free_port()
        model = "/models/modèle-ü.gguf"
        dotenv = (f'\ufeffMODEL_PATH="{model}"\nPORT={port}\nENVIRONMENT=prod\n'
                  "AUDIO_MODEL=other/model\nHF_TOKEN=hf_only_in_file_5678\nnot a setting\n")
        s = StandIn(self, dotenv=dotenv,
                    env={"PYTHONIOENCODING": "latin-1", "VELMORA_STANDIN_RECORD": "record.json"})
        s.start().wait_ready(port)

        with open(os.path.join(s.cwd, "record.json"), encoding="utf-8") as f:
            record = json.load(f)
        self.assertEqual(record["argv"], [])
        self.assertIsNone(record["hf_token"])
        self.assertEqual(record["settings"]["model_path"], model)
        self.assertEqual(record["settings"]["environment"], "prod")
        self.assertEqual(record["settings"]["audio_model"], "other/model")
        self.assertEqual(record["settings"]["hf_token"], "hf_only_in_file_5678")
        self.assertIn(f"Loading language model from {model}\n", s.stdout())  # decodes as UTF-8
        self.assertIn("Starting Velmora server (environment=prod, audio model=other/model)",
                      s.stdout())
        self.assertNotIn("hf_only_in_file_5678", s.stdout() + s.stderr())

    def test_help(self):
        result = subprocess.run([sys.executable, os.path.join(STANDIN_DIR, "main.py"), "--help"],
                                capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(result.returncode, 0)
        for option in ("--host", "--port", "--model-path", "--environment", "--audio-model",
                       "--use-stored-keys"):
            self.assertIn(option, result.stdout)


class LifecycleTests(unittest.TestCase):
    def test_health_and_lines_flushed_as_they_come(self):
        port = free_port()
        s = StandIn(self, ["--port", str(port)]).start().wait_ready(port)
        status, headers, body = request(port, "GET", "/health")
        self.assertEqual((status, body), (200, {"status": "ok"}))
        self.assertEqual(headers["Content-Type"], "application/json")
        # Output goes to a file, where nothing is flushed unless the stand-in does it per line.
        self.assertIn(f"INFO: Uvicorn running on http://127.0.0.1:{port}", s.stdout())
        self.assertIn("WARNING: No GPU found, running on CPU", s.stderr())

    def test_signals_stop_it_in_order_and_fast(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                port = free_port()
                s = StandIn(self, ["--port", str(port)],
                            env={"VELMORA_STANDIN_PID_FILE": "pid"}).start().wait_ready(port)
                with open(os.path.join(s.cwd, "pid"), encoding="ascii") as f:
                    self.assertEqual(int(f.read()), s.proc.pid)
                sent = time.monotonic()
                s.proc.send_signal(signum)
                self.assertEqual(s.wait(), 0)
                self.assertLess(time.monotonic() - sent, 1.0)
                self.assertIn("INFO: Shutting down", s.stdout())

    def test_ignore_sigterm_switch(self):
        port = free_port()
        s = StandIn(self, ["--port", str(port)], env={"VELMORA_STANDIN_IGNORE_SIGTERM": "1"})
        s.start().wait_ready(port)
        s.proc.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        self.assertIsNone(s.proc.poll())
        self.assertEqual(request(port, "GET", "/health")[0], 200)
        s.proc.send_signal(signal.SIGINT)  # still the orderly way out
        self.assertEqual(s.wait(), 0)

    def test_exit_after_switch(self):
        for code, expected in ((None, 0), ("3", 3)):
            with self.subTest(code=code):
                port = free_port()
                env = {"VELMORA_STANDIN_EXIT_AFTER": "0.8"}
                if code is not None:
                    env["VELMORA_STANDIN_EXIT_CODE"] = code
                s = StandIn(self, ["--port", str(port)], env=env).start().wait_ready(port)
                self.assertEqual(s.wait(), expected)
                self.assertGreaterEqual(time.monotonic() - s.started, 0.8)
                self.assertIn(f"Exiting by itself after 0.8 s with code {expected}",
                              s.stdout() + s.stderr())

    def test_port_taken(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            s = StandIn(self, ["--port", str(port)]).start()
            self.assertEqual(s.wait(), 1)
        self.assertRegex(s.stderr(), rf"ERROR: .*127\.0\.0\.1:{port}")


class SwitchOutputTests(unittest.TestCase):
    def test_flood(self):
        port, n = free_port(), 20000
        s = StandIn(self, ["--port", str(port)], env={"VELMORA_STANDIN_FLOOD": str(n)})
        s.start().wait_ready(port)
        flood = [line for line in s.stdout().splitlines() if line.startswith("flood line")]
        self.assertEqual(flood, [f"flood line {i}" for i in range(1, n + 1)])

    def test_bad_utf8_bytes_written_raw_between_whole_lines(self):
        port = free_port()
        s = StandIn(self, ["--port", str(port)], env={"VELMORA_STANDIN_BAD_UTF8": "1"})
        s.start().wait_ready(port)
        out = s.stdout_bytes()
        self.assertIn(b"\nbad bytes: \xff\xfe end\n", out)
        before, after = out.split(b"bad bytes: \xff\xfe end\n")
        before.decode("utf-8"), after.decode("utf-8")  # the rest stays valid
        self.assertIn(b"Uvicorn running", after)

    def test_crash_leaves_a_whole_traceback(self):
        s = StandIn(self, ["--port", str(free_port()), "--model-path", "/m.gguf"],
                    env={"VELMORA_STANDIN_CRASH": "1"}).start()
        self.assertEqual(s.wait(), 1)
        err = s.stderr()
        self.assertIn("Traceback (most recent call last)", err)
        self.assertTrue(err.rstrip().splitlines()[-1].startswith("RuntimeError: "), err)
        self.assertIn("Loading language model from /m.gguf", s.stdout())

    def test_child_switch_strands_a_worker_holding_the_port(self):
        port = free_port()
        s = StandIn(self, ["--port", str(port)],
                    env={"VELMORA_STANDIN_CHILD": "1", "VELMORA_STANDIN_CHILD_PID_FILE": "child"})
        s.start().wait_ready(port)
        with open(os.path.join(s.cwd, "child"), encoding="ascii") as f:
            child = int(f.read())
        self.assertNotEqual(child, s.proc.pid)
        self.assertEqual(os.getpgid(child), s.proc.pid)  # in the group the launcher would kill

        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.wait(), 0)
        os.kill(child, 0)  # still alive
        # The orphan still listens on the port: the kernel takes the connection into its queue.
        socket.create_connection(("127.0.0.1", port), timeout=2).close()


class InstallationFolderTests(unittest.TestCase):
    def test_layout(self):
        for name in ("main.py", "server/__init__.py", "core/secure_storage.py",
                     "vst/CMakeLists.txt", "install.bat", "logo.png", "logo.ico"):
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(STANDIN_DIR, name)))
        result = subprocess.run([os.path.join(STANDIN_DIR, "install.sh")], capture_output=True,
                                timeout=10)
        self.assertEqual(result.returncode, 0)

    def test_images(self):
        with open(os.path.join(STANDIN_DIR, "logo.png"), "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", png[16:24]), (64, 64))

        with open(os.path.join(STANDIN_DIR, "logo.ico"), "rb") as f:
            ico = f.read()
        reserved, kind, count = struct.unpack("<HHH", ico[:6])
        self.assertEqual((reserved, kind), (0, 1))
        self.assertGreater(count, 0)
        for i in range(count):
            size, offset = struct.unpack("<II", ico[6 + 16 * i + 8:6 + 16 * i + 16])
            self.assertLessEqual(offset + size, len(ico))

    @unittest.skipUnless(shutil.which("cmake"), "cmake is not installed")
    def test_vst_project_configures_and_builds(self):
        # The plugin project wants its JUCE and SoundTouch folders, which the installer clones.
        with tempfile.TemporaryDirectory() as tmp:
            vst = os.path.join(tmp, "vst")
            shutil.copytree(os.path.join(STANDIN_DIR, "vst"), vst,
                            ignore=shutil.ignore_patterns("build", "JUCE", "soundtouch"))
            os.makedirs(os.path.join(vst, "JUCE"))
            os.makedirs(os.path.join(vst, "soundtouch"))
            build = os.path.join(vst, "build")
            for command in (["cmake", "-S", vst, "-B", build], ["cmake", "--build", build]):
                result = subprocess.run(command, capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            bundle = os.path.join(build, "VelmoraVST_artefacts", "Release", "VST3", "Velmora.vst3")
            self.assertTrue(os.path.isdir(bundle))

    def test_runs_in_a_plain_venv_with_system_packages(self):
        with tempfile.TemporaryDirectory() as venv:
            subprocess.run([sys.executable, "-m", "venv", "--without-pip",
                            "--system-site-packages", venv], check=True, timeout=60)
            port = free_port()
            # --use-stored-keys needs cryptography, which the venv sees only through the system.
            s = StandIn(self, ["--port", str(port), "--use-stored-keys"],
                        python=os.path.join(venv, "bin", "python")).start().wait_ready(port)
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait(), 0)


if __name__ == "__main__":
    unittest.main()
