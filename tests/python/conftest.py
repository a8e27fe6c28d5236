import os
import sys

import pytest

# The module is built under build/python; scripts/test sets PYTHONPATH, and
# this keeps a bare `pytest tests/python` from the source root working too.
_build = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_build) and os.path.abspath(_build) not in map(os.path.abspath, sys.path):
    sys.path.insert(0, os.path.abspath(_build))


@pytest.fixture(autouse=True)
def _run_in_the_tests_own_folder(tmp_path, monkeypatch):
    # A conversion keeps its upload corpus under the folder it runs in (and
    # a subprocess inherits it): each test runs in its own, never the checkout.
    monkeypatch.chdir(tmp_path)
