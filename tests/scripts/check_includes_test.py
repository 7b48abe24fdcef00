#!/usr/bin/env python3
"""Runs scripts/check-includes.py on small trees: a tree whose includes all
point down passes, and each kind of fault is named and fails the check."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)
FOLDERS = ["passthrough", "discovery", "controller", "diagnostics", "platform/common", "platform/lab",
           "platform/linux", "app", "app/qt", "app/win32", "history", "snapshot", "startup", "cli"]


def check(files):
    with tempfile.TemporaryDirectory() as root:
        for folder in FOLDERS:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for path, text in files.items():
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class CheckIncludes(unittest.TestCase):
    def test_includes_that_point_down_pass(self):
        status, out = check({
            "platform/lab/lab_backend.h": "#pragma once\n",
            "startup/backend_choice.h": '#include "platform/lab/lab_backend.h"\n',
            "cli/cli_main.cpp": '#include "startup/backend_choice.h"\n#include "history/run_history.h"\n',
            "history/run_history.h": '#include "app/job_runner.h"\n',
            "app/job_runner.h": '#include "controller/firmware_flash.h"\n',
        })
        self.assertEqual(status, 0, out)

    def test_each_fault_is_named(self):
        cases = [
            ("cli/cli_main.cpp", '#include "platform/lab/lab_backend.h"\n', "cli/ may not include platform/lab/"),
            ("app/qt/qt_main.cpp", '#include "platform/linux/linux_backend.h"\n',
             "app/qt/ may not include platform/linux/"),
            ("app/win32/win32_programs.cpp", '#include "platform/lab/lab_backend.h"\n',
             "app/win32/ may not include platform/lab/"),
            ("snapshot/machine_snapshot.cpp", '#include "platform/lab/lab_file.h"\n',
             "snapshot/ may not include platform/lab/"),
            ("history/run_history.cpp", '#include "startup/backend_choice.h"\n',
             "history/ may not include startup/"),
            ("app/job_runner.cpp", '#include "history/run_history.h"\n', "app/ may not include history/"),
            ("controller/firmware_flash.cpp", '#include "app/job_runner.h"\n', "controller/ may not include app/"),
        ]
        for path, text, fault in cases:
            with self.subTest(path=path):
                status, out = check({path: text})
                self.assertEqual(status, 1, out)
                self.assertIn(fault, out)

    def test_a_loop_among_headers_is_named(self):
        status, out = check({"app/a.h": '#include "app/b.h"\n', "app/b.h": '#include "app/a.h"\n'})
        self.assertEqual(status, 1, out)
        self.assertIn("include loop: app/a.h -> app/b.h -> app/a.h", out)


if __name__ == "__main__":
    unittest.main()
