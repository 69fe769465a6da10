"""`python -m kelvane_tools.lsp`: the same server as `kelvane lsp`."""

import sys

from kelvane_tools.lsp import serve

sys.exit(serve())
