"""The tools tests share the helpers of tests/python (robust_support, ...)."""

from __future__ import annotations

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
