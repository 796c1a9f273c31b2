#!/usr/bin/python3
"""scripts/stress.sh with stand-ins for ctest and cmake (no build, no display): a failed run keeps
its log, and a stress run that kept no log leaves no folder behind."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STRESS = os.path.join(ROOT, "scripts", "stress.sh")


class StressLogs(unittest.TestCase):
    def run_stress(self, ctest_status):
        """One GUI run whose ctest ends with ctest_status; (exit status, output, the build tree)."""
        top = tempfile.TemporaryDirectory()
        self.addCleanup(top.cleanup)
        bin_dir = os.path.join(top.name, "bin")
        build = os.path.join(top.name, "build")
        os.makedirs(bin_dir)
        os.makedirs(build)
        open(os.path.join(build, "CMakeCache.txt"), "w").close()
        for name, status in (("ctest", ctest_status), ("cmake", 0)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\"\nexit %d\n" % (name, status))
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        result = subprocess.run(["bash", STRESS, "--runs", "1", "--loops-per-core", "0", "--build", build],
                                env=env, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr, build

    def test_logs_are_kept_for_failed_runs_only(self):
        cases = [  # ctest's status, the script's, the logs kept
            (0, 0, []),
            (8, 1, ["gui-run1.log"]),
        ]
        for ctest_status, expected_status, expected_logs in cases:
            with self.subTest(ctest=ctest_status):
                status, output, build = self.run_stress(ctest_status)
                self.assertEqual(status, expected_status, output)
                stress = os.path.join(build, "stress")
                kept = []
                for folder, _, files in os.walk(stress):
                    kept += files
                    if folder != stress:
                        self.assertTrue(files, "an empty log folder is left: %s\n%s" % (folder, output))
                self.assertEqual(sorted(kept), expected_logs, output)
                if not expected_logs:
                    self.assertFalse(os.path.exists(stress), "%s is left\n%s" % (stress, output))


if __name__ == "__main__":
    unittest.main()
