import os
import sys

# The module is built under build/python; scripts/test sets PYTHONPATH, and
# this keeps a bare `pytest tests/python` from the source root working too.
_build = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_build) and os.path.abspath(_build) not in map(os.path.abspath, sys.path):
    sys.path.insert(0, os.path.abspath(_build))
