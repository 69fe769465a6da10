"""`kelvane graph`: which interfaces and type collections use which types.

The drawing is Graphviz DOT. One node per interface and type collection,
listing the types it declares; clusters per package and, inside, per file.
An edge runs from the container that uses a type to that type's row in its
container's node, labelled by the uses (attribute, method, struct, typedef).
References that resolve to nothing end in red nodes of their own.

    kelvane graph examples/project                 DOT on standard output
    kelvane graph examples/project -o deps.svg     SVG (or .png, .pdf) through `dot`

Rendering needs Graphviz's `dot` program (Debian/Ubuntu:
`apt-get install graphviz`; macOS: `brew install graphviz`). `dot` writes the
rendering to a pipe, within a time limit (`--dot-timeout`), and the command
writes the file; what `dot` says on failure is shown with its control
characters escaped, as everything else the tool prints.

PATHs are found as `kelvane check` finds them (the same walk, the same
reports of directories that cannot be listed, the same exit status 2 for a
directory without `.fidl` files).
"""

from __future__ import annotations

import argparse
import html
import os
import shutil
import signal
import subprocess
import sys
from collections.abc import Sequence
from typing import Protocol

from kelvane_tools.check import DIALECTS
from kelvane_tools.discovery import EXIT_FAILED, EXIT_USAGE, discover, exit_status, report_empty
from kelvane_tools.project import Declaration, Kind, Project, Role, SourceFile, Status, TypeReference
from kelvane_tools.render import display_path, escape_controls, print_error, report_to_stderr

# Output formats that `dot` renders, by file suffix.
RENDERED = {".svg": "svg", ".png": "png", ".pdf": "pdf"}
DOT_SUFFIXES = (".dot", ".gv")

# How a reference is used, by the kind of declaration that holds it (see
# _use_of for arguments and fields, and for bases and managed interfaces).
_USE = {
    Kind.ATTRIBUTE: "attribute",
    Kind.TYPEDEF: "typedef",
    Kind.CONSTANT: "constant",
    Kind.MAP: "map",
    Kind.ARRAY: "array",
    Kind.ERROR: "method",
    Kind.VARIABLE: "contract",  # the type of a state variable
}


def _use_of(ref: TypeReference) -> str | None:
    """The label of a use: what holds the reference, or `extends` and
    `manages` for a base and a managed interface."""
    if ref.role == Role.EXPRESSION:
        return None  # a name in a value: no use of a type
    if ref.role == Role.BASE:
        return "extends"
    if ref.role == Role.MANAGES:
        return "manages"
    owner = ref.owner
    if owner.kind == Kind.PARAMETER:
        block = owner.parent
        holder = block.parent if block is not None else None
        return "broadcast" if holder is not None and holder.kind == Kind.BROADCAST else "method"
    if owner.kind == Kind.FIELD:
        return "union" if owner.parent is not None and owner.parent.kind == Kind.UNION else "struct"
    return _USE.get(owner.kind)

# How long `dot` may take to render, by default (seconds).
DOT_TIMEOUT = 60.0

_UNRESOLVED_COLOR = "#d62728"
_HEADER_COLORS = {Kind.INTERFACE: "#cfe2f3", Kind.TYPE_COLLECTION: "#d9ead3"}


def _quote(text: str) -> str:
    """A DOT string of printable text: the escapes of control characters
    and the backslashes and quotes escaped for DOT, so that a label shows
    `\\x1b` where the name holds an escape character."""
    text = display_path(text).replace("\\", "\\\\").replace('"', '\\"')
    return '"' + text + '"'


class _Ids:
    """Short node names (c0, c1, ...) for containers, so that no path ends
    up in the drawing."""

    def __init__(self) -> None:
        self._ids: dict[Declaration, str] = {}

    def __call__(self, decl: Declaration) -> str:
        return self._ids.setdefault(decl, f"c{len(self._ids)}")


def _node(decl: Declaration, node_id: str, ports: dict[Declaration, str]) -> str:
    """The node of a container, a table of its name and its types; records
    the port of each type in `ports`."""
    kind = "interface" if decl.kind == Kind.INTERFACE else "typeCollection"
    name = html.escape(display_path(decl.name or ""))
    rows = [
        f'<TR><TD BGCOLOR="{_HEADER_COLORS[decl.kind]}"><B>{name}</B>'
        f'<BR/><FONT POINT-SIZE="9">{kind}</FONT></TD></TR>'
    ]
    for child in decl.children:
        if child.is_type:
            port = f"t{len(rows)}"
            ports[child] = f"{_quote(node_id)}:{port}"
            rows.append(
                f'<TR><TD PORT="{port}" ALIGN="LEFT">{html.escape(display_path(child.name or ""))}'
                f' <FONT POINT-SIZE="9">{child.kind}</FONT></TD></TR>'
            )
    table = '<TABLE BORDER="0" CELLBORDER="1" CELLSPACING="0" CELLPADDING="4">'
    return f"{_quote(node_id)} [label=<{table}{''.join(rows)}</TABLE>>];"


def to_dot(project: Project, files: Sequence[SourceFile] | None = None) -> str:
    """The DOT text of the containers of `files` (default: every file), the
    containers of other files that they use, and the uses between them."""
    node_id = _Ids()
    chosen = [f for f in (files if files is not None else project.files) if f.loaded]
    shown = {id(f) for f in chosen}
    # (user container, used type) -> uses; (user container, unresolved text) -> uses.
    uses: dict[tuple[Declaration, Declaration], set[str]] = {}
    missing: dict[tuple[Declaration, str], set[str]] = {}

    for source in chosen:
        for ref, resolution in project.resolutions(source):
            user = ref.container
            use = _use_of(ref)
            if user is None or use is None:
                continue
            target = resolution.target
            if target is not None:
                # A type of another container, or another interface (a base
                # or a managed one).
                if target.container is None or target.container is user:
                    continue
                shown.add(id(target.file))
                uses.setdefault((user, target), set()).add(use)
            elif resolution.status in (Status.UNRESOLVED, Status.KEYWORD):
                missing.setdefault((user, ref.text), set()).add(use)

    by_package: dict[str, list[SourceFile]] = {}
    for source in project.files:
        if id(source) in shown and source.loaded:
            by_package.setdefault(source.package_name or "", []).append(source)

    lines = [
        "digraph kelvane {",
        "  rankdir=LR;",
        '  graph [fontname="Helvetica", fontsize=11, nodesep=0.3, ranksep=0.9];',
        '  node [shape=plaintext, fontname="Helvetica", fontsize=10];',
        '  edge [fontname="Helvetica", fontsize=9, color="#555555"];',
    ]
    # Files are labelled relative to the directory that holds them all.
    keys = [source.key for sources in by_package.values() for source in sources]
    base = os.path.commonpath([os.path.dirname(key) for key in keys]) if keys else ""
    ports: dict[Declaration, str] = {}
    drawn: set[Declaration] = set()
    for p, (package, sources) in enumerate(sorted(by_package.items())):
        lines.append(f"  subgraph cluster_p{p} {{")
        lines.append(f'    label={_quote(package)}; style="rounded"; color="#888888";')
        for s, source in enumerate(sources):
            label = os.path.relpath(source.key, base)
            lines.append(f"    subgraph cluster_p{p}_f{s} {{")
            lines.append(f'      label={_quote(label)}; style="dashed"; fontsize=9;')
            for decl in source.declarations:
                if decl.kind in (Kind.INTERFACE, Kind.TYPE_COLLECTION):
                    drawn.add(decl)
                    lines.append("      " + _node(decl, node_id(decl), ports))
            lines.append("    }")
        lines.append("  }")

    def uses_label(kinds: set[str]) -> str:
        return _quote(", ".join(sorted(kinds)))

    def end_of(target: Declaration) -> str | None:
        """Where an edge to `target` ends: its row, or the whole node of an
        interface; None when it is not drawn."""
        if target in ports:
            return ports[target]
        return _quote(node_id(target)) if target in drawn else None

    edges = [
        f"  {_quote(node_id(user))} -> {end} [label={uses_label(kinds)}];"
        for (user, target), kinds in uses.items()
        if (end := end_of(target)) is not None
    ]
    texts = sorted({text for _user, text in missing})
    for i, text in enumerate(texts):
        lines.append(
            f'  u{i} [shape=box, style="dashed", color="{_UNRESOLVED_COLOR}", '
            f'fontcolor="{_UNRESOLVED_COLOR}", label={_quote(text + " (unresolved)")}];'
        )
    number = {text: i for i, text in enumerate(texts)}
    edges += [
        f"  {_quote(node_id(user))} -> u{number[text]} [label={uses_label(kinds)}, "
        f'color="{_UNRESOLVED_COLOR}", fontcolor="{_UNRESOLVED_COLOR}"];'
        for (user, text), kinds in missing.items()
    ]
    lines += sorted(edges)
    lines.append("}")
    return "\n".join(lines) + "\n"


def render(dot: str, output: str, timeout: float = DOT_TIMEOUT) -> str | None:
    """Writes `dot` to `output`: as DOT text, or rendered by Graphviz when
    the suffix asks for SVG, PNG or PDF (`dot` gets `timeout` seconds).
    Returns an error message (printable), or None."""

    suffix = os.path.splitext(output)[1].lower()
    if suffix not in RENDERED:
        return _write(output, dot.encode("utf-8"))
    program = shutil.which("dot")
    if program is None:
        return (
            f"writing {suffix[1:].upper()} needs Graphviz's `dot` program, which is not "
            "installed (Debian/Ubuntu: apt-get install graphviz); or write a .dot file"
        )
    # `dot` renders to its standard output, in a session of its own, so that
    # a `dot` that never ends can be stopped with whatever it started.
    try:
        process = subprocess.Popen(
            [program, f"-T{RENDERED[suffix]}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True,
        )  # fmt: skip
    except OSError as error:
        return f"cannot run dot: {escape_controls(error.strerror or str(error))}"
    try:
        rendered, errors = process.communicate(dot.encode("utf-8"), timeout=timeout)
    except subprocess.TimeoutExpired:
        _stop(process)
        return f"dot did not finish within {timeout:g} s (see --dot-timeout)"
    said = escape_controls(errors.decode("utf-8", "replace").strip())
    if process.returncode != 0:
        return f"dot failed (exit status {process.returncode}): {said}"
    if not rendered:
        return f"dot wrote nothing to {display_path(output)}" + (f": {said}" if said else "")
    return _write(output, rendered)


def _stop(process: subprocess.Popen[bytes]) -> None:
    """Kills `dot` and everything in its session, and reaps it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()


def _write(output: str, data: bytes) -> str | None:

    try:
        with open(output, "wb") as stream:
            stream.write(data)
    except OSError as error:
        return f"cannot write {display_path(output)}: {error.strerror or error}"
    return None


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not 0 < value < 1e9:
        raise argparse.ArgumentTypeError(f"must be more than 0 seconds: {text}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Adds the `graph` command to the command line's subcommands."""
    graph = commands.add_parser(
        "graph",
        help="draw which interfaces and type collections use which types (Graphviz)",
        description=(
            "Draw the interfaces and type collections of the files and the types they use, "
            "as Graphviz DOT (standard output, or a .dot/.gv file), or as SVG, PNG or PDF when "
            "the output file's name asks for it (needs Graphviz's `dot`: apt-get install "
            "graphviz). Clusters per package and per file; unresolved references in red."
        ),
    )
    graph.add_argument("paths", nargs="+", metavar="PATH", help="a .fidl file or a directory")
    graph.add_argument("-o", "--output", metavar="FILE", help="write here instead of standard output")
    graph.add_argument(
        "--dialect", choices=DIALECTS, default="franca",
        help="read the whole Franca IDL language (default) or only the module's subset",
    )  # fmt: skip
    graph.add_argument(
        "-I", "--import-root", action="append", default=[], metavar="DIR", dest="import_roots",
        help="search imports here after the importing file's directory (repeatable)",
    )  # fmt: skip
    graph.add_argument(
        "--dot-timeout", type=_seconds, default=DOT_TIMEOUT, metavar="SECONDS",
        help=f"stop Graphviz's dot after this long when rendering (default: {DOT_TIMEOUT:g})",
    )  # fmt: skip
    graph.set_defaults(run=command_graph)


class _Writer(Protocol):
    def write(self, text: str, /) -> None: ...


def command_graph(args: argparse.Namespace, out: _Writer) -> int:
    """Runs `kelvane graph`: the drawing goes to `out` or to the -o file.
    Exit status 0; 1 when a directory could not be listed or the output file
    cannot be made; 2 when a directory PATH holds no `.fidl` file (as
    `kelvane check`) or a PATH does not exist."""
    # A drawing of files that are not there would be an empty graph that
    # looks like a success.
    missing = [path for path in args.paths if not os.path.lexists(path)]
    if missing:
        for path in missing:
            print_error(f"kelvane graph: error: {display_path(path)}: no such file or directory\n")
        return EXIT_USAGE
    discovery = discover(args.paths)
    for unlisted in discovery.unlisted:
        report_to_stderr(unlisted)
    project = Project(discovery.paths, import_roots=args.import_roots, dialect=args.dialect)
    given = [f for f in project.files if not f.imported_only]
    dot = to_dot(project, given)
    status = exit_status(discovery, len(discovery.unlisted))
    if args.output is None:
        out.write(dot)
    else:
        problem = render(dot, args.output, args.dot_timeout)
        if problem is not None:
            if sys.stderr is not None:
                print(f"kelvane graph: {problem}", file=sys.stderr)
            status = max(status, EXIT_FAILED)
    report_empty(discovery)
    return status
