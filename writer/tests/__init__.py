"""Tests of the Writer extension that need no office: `python3 -m unittest writer.tests`."""

import importlib
import os
import pkgutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(os.path.dirname(HERE), "oxt")
sys.path.insert(0, os.path.join(PACKAGE, "pythonpath"))


def load_tests(loader, tests, pattern):
    for module in pkgutil.iter_modules([HERE]):
        if module.name.startswith("test_"):
            tests.addTests(loader.loadTestsFromModule(
                importlib.import_module(__name__ + "." + module.name)))
    return tests
