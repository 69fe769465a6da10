# Type declarations of the native extension kelvane_tools._native. Each
# feature's functions have their own section, as in src/tools_binding/.

# --- Diagnostics (src/tools_binding/diagnostics.cpp) ---------------------------

# (code, start, end, message, expected, found, hint, related); offsets are
# bytes into the UTF-8 text, end exclusive; related holds (start, end, message).
NativeDiagnostic = tuple[
    str, int, int, str, tuple[str, ...], str | None, str | None, tuple[tuple[int, int, str], ...]
]

def diagnose(text: str, /) -> list[NativeDiagnostic]: ...
def diagnose_file(path: str | bytes, /) -> tuple[str | None, list[NativeDiagnostic]]: ...
