#!/usr/bin/env python3
"""The Windows compile check finds what it is there to find, on sources small enough to compile
in a moment: a function no Windows file defines, and a warning in a system's own file."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECK = HERE / "check_windows_sources.py"
FIXTURE = HERE / "fixture"


def run_check(lines):
    with tempfile.TemporaryDirectory() as work:
        sources = Path(work) / "sources.txt"
        sources.write_text("\n".join(lines) + "\n")
        result = subprocess.run(
            [sys.executable, str(CHECK), str(sources), work, "--source-dir", str(FIXTURE),
             "--binary-dir", work, "--linux-include", "/nonexistent"],
            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class CheckFindsFaults(unittest.TestCase):
    def test_undefined_function_of_ours(self):
        code, out = run_check([
            "program fixture_program fixture",
            "target fixture",
            f"include {FIXTURE}",
            f"common {FIXTURE / 'uses.cpp'}",
            f"system {FIXTURE / 'piece_windows.cpp'}",
        ])
        self.assertEqual(code, 1, out)
        self.assertIn("fixture_program: no Windows source defines windows_piece()", out)
        # Defined by the Windows file, and the system's own functions are not ours to define.
        self.assertNotIn("shared_piece", out)
        self.assertNotIn("GetCurrentProcessId", out)

    def test_warning_in_a_system_file_fails_and_in_a_common_file_does_not(self):
        target = ["program fixture_program fixture", "target fixture"]
        code, out = run_check(target + [f"system {FIXTURE / 'warns_windows.cpp'}"])
        self.assertEqual(code, 1, out)
        self.assertIn("unused parameter", out)
        self.assertIn("FAILED: " + str(FIXTURE / "warns_windows.cpp"), out)
        code, out = run_check(target + [f"common {FIXTURE / 'warns_windows.cpp'}"])
        self.assertEqual(code, 0, out)
        self.assertIn("unused parameter", out)


if __name__ == "__main__":
    unittest.main()
