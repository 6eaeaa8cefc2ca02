"""Runs unittest modules for ctest: exit 1 when a test fails, 77 (ctest's
"Skipped") when none failed but some could not run, else 0.  A skip never
hides a failure, as a pattern over the output would."""
import os
import sys
import unittest


def main(names):
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
