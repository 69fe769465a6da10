"""Editor features read from a text's syntax tree: semantic tokens, folding
ranges, selection ranges, document highlights, document links and inlay
hints.

The syntax tree (`Syntax`) comes from the whole-language front end as
compact arrays (`_native.syntax`), so that it is there for any text, also
one that does not load while it is being typed; what a name stands for
(the declaration a type reference resolves to, an evaluated value) comes
from the project model. Like kelvane_tools.features, these are plain
functions of texts, files and byte offsets returning plain data; the language
server converts positions and wraps the results in protocol messages.
"""

from __future__ import annotations

import re
import bisect
from collections.abc import Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING

from kelvane_tools import _native
from kelvane_tools.features import Place, target_at
from kelvane_tools.project import Import

if TYPE_CHECKING:
    from kelvane_tools.project import Declaration, Project, SourceFile

TOKEN_KINDS: tuple[str, ...] = _native.TOKEN_KINDS
NODE_KINDS: tuple[str, ...] = _native.NODE_KINDS
KEYWORDS: frozenset[str] = frozenset(_native.KEYWORDS)

_T = {name: number for number, name in enumerate(TOKEN_KINDS)}
_N = {name: number for number, name in enumerate(NODE_KINDS)}
_NO_PARENT = 0xFFFFFFFF


class Syntax:
    """The tokens (comments included, blanks not) and the nodes (in
    preorder, with their parents) of one UTF-8 text, as arrays indexed by
    number: kinds are numbers of TOKEN_KINDS and NODE_KINDS, offsets are
    bytes into `data`."""

    __slots__ = ("data", "token_kinds", "token_starts", "token_ends", "node_kinds", "node_starts", "node_ends",
                 "node_parents")  # fmt: skip

    def __init__(self, data: bytes) -> None:
        arrays = _native.syntax(data)
        self.data = data
        self.token_kinds: bytes = arrays[0]
        self.token_starts = memoryview(arrays[1]).cast("I")
        self.token_ends = memoryview(arrays[2]).cast("I")
        self.node_kinds: bytes = arrays[3]
        self.node_starts = memoryview(arrays[4]).cast("I")
        self.node_ends = memoryview(arrays[5]).cast("I")
        self.node_parents = memoryview(arrays[6]).cast("I")

    def nodes_at(self, offset: int) -> list[int]:
        """The nodes whose span holds `offset` (an end included), innermost
        first. Starts grow in preorder: the last node that starts at or
        before `offset` is the innermost one or inside it, and its parents
        lead out."""
        starts, ends, parents = self.node_starts, self.node_ends, self.node_parents
        node = max(bisect.bisect_right(starts, offset) - 1, 0)
        while node != _NO_PARENT and not (starts[node] <= offset <= ends[node] and starts[node] < ends[node]):
            node = parents[node]
        chain = []
        while node != _NO_PARENT:
            chain.append(node)
            node = parents[node]
        return chain or [0]


# The trees of the texts asked about most recently, by text: the editor asks
# for tokens, folds and links of one text one after the other.
_TREES: dict[bytes, Syntax] = {}
_TREES_KEPT = 8


def syntax_of(data: bytes) -> Syntax:
    tree = _TREES.pop(data, None)
    if tree is None:
        tree = Syntax(data)
        while len(_TREES) >= _TREES_KEPT:
            del _TREES[next(iter(_TREES))]
    _TREES[data] = tree
    return tree


# --- lines and columns ---------------------------------------------------------

_BREAK = re.compile(rb"\r\n|\r|\n")


def line_starts(data: bytes) -> list[int]:
    """The offsets where lines start, with the protocol's line breaks."""
    return [0, *(m.end() for m in _BREAK.finditer(data))]


def _units(piece: bytes, encoding: str) -> int:
    if encoding == "utf-8":
        return len(piece)
    text = piece.decode("utf-8", "replace")
    if encoding == "utf-32" or text.isascii():
        return len(text)
    return len(text) + sum(1 for char in text if ord(char) > 0xFFFF)


# --- semantic tokens -------------------------------------------------------------

# The legend: the protocol's standard names.
TOKEN_TYPES: tuple[str, ...] = (
    "namespace", "type", "interface", "struct", "enum", "enumMember", "method", "event", "property",
    "parameter", "variable", "keyword", "comment", "string", "number", "operator", "decorator",
)  # fmt: skip
TOKEN_MODIFIERS: tuple[str, ...] = ("declaration", "readonly", "defaultLibrary", "documentation")
_TYPE = {name: number for number, name in enumerate(TOKEN_TYPES)}
DECLARATION, READONLY, DEFAULT_LIBRARY, DOCUMENTATION = (1 << bit for bit in range(4))


def _by_token_kind() -> list[tuple[int, int] | None]:
    """What each token kind shows as when nothing more is known of it."""
    table: list[tuple[int, int] | None] = [None] * len(TOKEN_KINDS)
    for name, number in _T.items():
        if name.startswith("Kw"):
            table[number] = (_TYPE["keyword"], 0)
    for name in ("KwInt8", "KwUInt8", "KwInt16", "KwUInt16", "KwInt32", "KwUInt32", "KwInt64", "KwUInt64",
                 "KwBoolean", "KwString", "KwFloat", "KwDouble", "KwByteBuffer", "KwInteger"):  # fmt: skip
        table[_T[name]] = (_TYPE["type"], DEFAULT_LIBRARY)
    for name in ("LineComment", "BlockComment"):
        table[_T[name]] = (_TYPE["comment"], 0)
    table[_T["AnnotationText"]] = (_TYPE["comment"], DOCUMENTATION)
    for name in ("AnnotationOpen", "AnnotationClose", "AnnotationName"):
        table[_T[name]] = (_TYPE["decorator"], 0)
    table[_T["String"]] = (_TYPE["string"], 0)
    for name in ("Integer", "Real"):
        table[_T[name]] = (_TYPE["number"], 0)
    for name in ("Star", "Slash", "Plus", "Minus", "Assign", "EqEq", "NotEq", "Less", "LessEq", "Greater",
                 "GreaterEq", "AndAnd", "OrOr", "Bang", "Arrow", "FatArrow"):  # fmt: skip
        table[_T[name]] = (_TYPE["operator"], 0)
    return table


_DEFAULT = _by_token_kind()

# The name of a declaration node, by the node's kind.
_DECLARED = {
    _N["Interface"]: (_TYPE["interface"], DECLARATION),
    _N["TypeCollection"]: (_TYPE["namespace"], DECLARATION),
    _N["Struct"]: (_TYPE["struct"], DECLARATION),
    _N["Union"]: (_TYPE["struct"], DECLARATION),
    _N["Enumeration"]: (_TYPE["enum"], DECLARATION),
    _N["Enumerator"]: (_TYPE["enumMember"], DECLARATION | READONLY),
    _N["Method"]: (_TYPE["method"], DECLARATION),
    _N["Broadcast"]: (_TYPE["event"], DECLARATION),
    _N["Attribute"]: (_TYPE["property"], DECLARATION),
    _N["Field"]: (_TYPE["property"], DECLARATION),
    _N["Argument"]: (_TYPE["parameter"], DECLARATION),
    _N["Constant"]: (_TYPE["variable"], DECLARATION | READONLY),
    _N["ArrayType"]: (_TYPE["type"], DECLARATION),
    _N["Typedef"]: (_TYPE["type"], DECLARATION),
    _N["MapType"]: (_TYPE["type"], DECLARATION),
    _N["Variable"]: (_TYPE["variable"], DECLARATION),
    _N["State"]: (_TYPE["enumMember"], DECLARATION),
}
# What a name that is not a declaration's own stands for, by its parent's kind.
_NAMED = {
    _N["Selector"]: (_TYPE["method"], 0),
    _N["FieldInit"]: (_TYPE["property"], 0),
    _N["ErrorDef"]: (_TYPE["enumMember"], READONLY),
    _N["Psm"]: (_TYPE["enumMember"], 0),  # `initial` state
    _N["Transition"]: (_TYPE["enumMember"], 0),  # the state it goes to
    _N["Trigger"]: (_TYPE["method"], 0),
}
# What the last part of a qualified name stands for when the model says
# nothing, by the kind of the node holding the qualified name.
_REFERENCED = {
    _N["TypeRef"]: (_TYPE["type"], 0),
    _N["Extends"]: (_TYPE["type"], 0),
    _N["Manages"]: (_TYPE["interface"], 0),
    _N["NameRef"]: (_TYPE["variable"], READONLY),
    _N["Package"]: (_TYPE["namespace"], DECLARATION),
    _N["Import"]: (_TYPE["namespace"], 0),
}
# A declaration's kind (the model's) as a token type.
_KIND_TYPES = {
    "interface": _TYPE["interface"], "typeCollection": _TYPE["namespace"], "struct": _TYPE["struct"],
    "union": _TYPE["struct"], "enumeration": _TYPE["enum"], "enumerator": _TYPE["enumMember"],
    "typedef": _TYPE["type"], "array": _TYPE["type"], "map": _TYPE["type"], "constant": _TYPE["variable"],
}  # fmt: skip
_NAMESPACE = (_TYPE["namespace"], 0)


# One highlighted stretch: (start, end) byte offsets, a TOKEN_TYPES number and
# the TOKEN_MODIFIERS bits.
Highlight = tuple[int, int, int, int]


def highlights(tree: Syntax, resolved: dict[int, int] | None = None) -> list[Highlight]:
    """Every token that shows as something, in text order. `resolved` maps
    the start of a type reference's last name to the TOKEN_TYPES number of
    what it resolves to (from the model); without it a reference shows as a
    type.

    Names are told apart by the node that holds them: a declaration's own
    name, the parts of a qualified name (all but the last are namespaces),
    a name in an expression, a field of an initializer; every other token
    by its kind."""
    kinds, starts, ends, parents = tree.node_kinds, tree.node_starts, tree.node_ends, tree.node_parents
    name_kind, qualified_kind = _N["Name"], _N["QualifiedName"]
    enumerator_kind, name_ref = _N["Enumerator"], _N["NameRef"]
    enum_member, variable = _TYPE["enumMember"], _TYPE["variable"]
    by_name: dict[int, tuple[int, int]] = {}
    resolved = resolved or {}
    for i in [i for i, kind in enumerate(kinds) if kind == name_kind]:
        parent = parents[i]
        parent_kind = kinds[parent]
        shown = _DECLARED.get(parent_kind) or _NAMED.get(parent_kind)
        if shown is None and parent_kind == qualified_kind:
            holder = parents[parent]
            holder_kind = kinds[holder]
            if ends[i] != ends[parent]:
                shown = _NAMESPACE
            elif holder_kind in _REFERENCED:
                found = resolved.get(starts[i])
                if found is not None:
                    shown = (found, READONLY if found == enum_member or found == variable else 0)
                elif holder_kind == name_ref and kinds[_outside_expression(tree, holder)] == enumerator_kind:
                    shown = (enum_member, READONLY)
                else:
                    shown = _REFERENCED[holder_kind]
        if shown is not None:
            by_name[starts[i]] = shown
    default = _DEFAULT
    token_starts, token_ends = tree.token_starts, tree.token_ends
    get = by_name.get
    return [
        (start, token_ends[t], *shown)
        for t, (kind, start) in enumerate(zip(tree.token_kinds, token_starts))
        if (shown := get(start) or default[kind]) is not None
    ]


_EXPRESSIONS = frozenset(_N[name] for name in ("BinaryExpr", "UnaryExpr", "ParenExpr", "NameRef"))


def _outside_expression(tree: Syntax, node: int) -> int:
    """The nearest node above `node` that is not part of an expression."""
    kinds, parents = tree.node_kinds, tree.node_parents
    node = parents[node]
    while node != _NO_PARENT and kinds[node] in _EXPRESSIONS:
        node = parents[node]
    return node if node != _NO_PARENT else 0


def resolved_kinds(project: Project, file: SourceFile, to_editor: Callable[[int], int] | None = None) -> dict[int, int]:
    """For each type reference of `file` that resolves, the start of its
    last name (in the editor's text, through `to_editor`) and the TOKEN_TYPES
    number of the declaration it names. Read from the native rows: no
    declaration objects are made."""
    model = file.model
    if model is None or file.number < 0:
        return {}
    try:
        rows = project.index.resolutions(file.number)
    except (IndexError, ValueError):
        return {}
    references = model.references()
    kinds: dict[tuple[int, int], int | None] = {}
    row_kinds = _native.DECLARATION_KINDS
    out: dict[int, int] = {}
    resolved_status = _native.RESOLUTION_STATUSES.index("resolved")
    for reference, (status, target_file, decl, _via, _not_imported) in zip(references, rows):
        if status != resolved_status:
            continue
        key = (target_file, decl)
        kind = kinds.get(key, -1)
        if kind == -1:
            target = project.file_at(target_file).model
            kind = kinds[key] = _KIND_TYPES.get(row_kinds[target.declaration(decl)[0]]) if target else None
        if kind is None:
            continue
        text = reference[4]
        last = reference[3] - len(text.rsplit(".", 1)[-1])
        out[to_editor(last) if to_editor else last] = kind
    return out


def encode_tokens(
    found: list[Highlight], data: bytes, encoding: str, start: int = 0, end: int | None = None
) -> list[int]:
    """The protocol's relative encoding of the highlights that overlap
    [start, end): five integers each (line delta, column delta, length, type,
    modifiers), columns in code units of `encoding`. A token that spans lines
    is cut at each line break (clients need not take tokens over lines)."""
    if end is None:
        end = len(data)
    if start > 0 or end < len(data):
        found = [item for item in found if item[1] > start and item[0] < end]
    starts = line_starts(data)
    starts.append(len(data) + 1)  # a line start past every token ends the search
    out: list[int] = []
    previous_line = previous_column = 0
    line, next_start = 0, starts[1]
    ascii_text = data.isascii()
    # The column of `at_offset` on `at_line`, kept so that a long line of
    # other characters is measured once, not once per token.
    at_line, at_offset, at_column = -1, 0, 0
    for token_start, token_end, kind, modifiers in found:
        # Tokens come in text order: the line moves forward only.
        while next_start <= token_start:
            line += 1
            next_start = starts[line + 1]
        if token_end <= next_start and ascii_text:
            column = token_start - starts[line]
            if line == previous_line:
                out += (0, column - previous_column, token_end - token_start, kind, modifiers)
            else:
                out += (line - previous_line, column, token_end - token_start, kind, modifiers)
                previous_line = line
            previous_column = column
            continue
        for piece_line, piece_start, piece_end in _pieces(data, starts, line, token_start, token_end):
            if ascii_text:
                column, length = piece_start - starts[piece_line], piece_end - piece_start
            else:
                if piece_line != at_line or at_offset > piece_start:
                    at_line, at_offset, at_column = piece_line, starts[piece_line], 0
                at_column += _units(data[at_offset:piece_start], encoding)
                at_offset = piece_start
                column, length = at_column, _units(data[piece_start:piece_end], encoding)
            if piece_line == previous_line:
                out += (0, column - previous_column, length, kind, modifiers)
            else:
                out += (piece_line - previous_line, column, length, kind, modifiers)
            previous_line, previous_column = piece_line, column
    return out


def _pieces(data: bytes, starts: list[int], line: int, start: int, end: int) -> list[tuple[int, int, int]]:
    """(line, start, end) of each line's part of data[start:end], line
    breaks left out, empty parts dropped."""
    out = []
    while start < end:
        stop = min(end, starts[line + 1] if line + 1 < len(starts) else len(data))
        trimmed = stop
        while trimmed > start and data[trimmed - 1] in (10, 13):
            trimmed -= 1
        if trimmed > start:
            out.append((line, start, trimmed))
        start = stop
        line += 1
    return out


# --- folding and selection ---------------------------------------------------------

_FOLDED_NODES = frozenset(
    _N[name] for name in ("TypeCollection", "Interface", "Method", "Broadcast", "InArguments", "OutArguments",
                          "ErrorSpec", "Struct", "Union", "Enumeration", "MapType", "Version", "Contract", "Vars",
                          "Psm", "State", "Block", "CompoundInit", "BracketInit")  # fmt: skip
)


@dataclass(frozen=True, slots=True)
class Fold:
    """A stretch that can be folded: byte offsets, and "region", "comment"
    or "imports"."""

    start: int
    end: int
    kind: str


def folding_ranges(tree: Syntax) -> list[Fold]:
    """Blocks (from their declaration's keyword to the closing brace),
    annotation blocks, block comments, runs of line comments on consecutive
    lines and runs of imports: each that spans more than one line (the
    server drops the rest once lines are known)."""
    out: list[Fold] = []
    kinds, starts, ends, parents = tree.node_kinds, tree.node_starts, tree.node_ends, tree.node_parents
    annotation, import_kind = _N["AnnotationBlock"], _N["Import"]
    imports: list[int] = []
    for i in range(len(kinds)):
        kind = kinds[i]
        if kind in _FOLDED_NODES:
            # A declaration's span starts at its annotation block (folded on
            # its own): the fold starts at the block's end.
            start = starts[i]
            first = i + 1
            if first < len(kinds) and parents[first] == i and kinds[first] == annotation:
                start = _next_token_start(tree, ends[first])
            out.append(Fold(start, ends[i], "region"))
        elif kind == annotation:
            out.append(Fold(starts[i], ends[i], "comment"))
        elif kind == import_kind:
            imports.append(i)
    if len(imports) > 1:
        out.append(Fold(starts[imports[0]], ends[imports[-1]], "imports"))
    data = tree.data
    line_comment, block_comment = _T["LineComment"], _T["BlockComment"]
    token_kinds, token_starts, token_ends = tree.token_kinds, tree.token_starts, tree.token_ends
    run_start = run_end = -1
    for t in range(len(token_kinds)):
        kind = token_kinds[t]
        if kind == block_comment:
            out.append(Fold(token_starts[t], token_ends[t], "comment"))
        if kind == line_comment and _alone_on_line(data, token_starts[t]):
            # A line comment that only blanks and one line break part from
            # the previous one continues its run.
            if run_end >= 0 and data[run_end:token_starts[t]].strip(b" \t") in (b"\n", b"\r\n", b"\r"):
                run_end = token_ends[t]
                continue
            if run_end >= 0:
                out.append(Fold(run_start, run_end, "comment"))
            run_start, run_end = token_starts[t], token_ends[t]
        elif run_end >= 0:
            out.append(Fold(run_start, run_end, "comment"))
            run_start = run_end = -1
    if run_end >= 0:
        out.append(Fold(run_start, run_end, "comment"))
    out.sort(key=lambda fold: (fold.start, -fold.end))
    return out


def _alone_on_line(data: bytes, at: int) -> bool:
    line_start = max(data.rfind(b"\n", 0, at), data.rfind(b"\r", 0, at)) + 1
    return not data[line_start:at].strip(b" \t")


def _next_token_start(tree: Syntax, offset: int) -> int:
    t = bisect.bisect_left(tree.token_starts, offset)
    return tree.token_starts[t] if t < len(tree.token_starts) else offset


def selection_ranges(tree: Syntax, offset: int) -> list[tuple[int, int]]:
    """The stretches around `offset` from the innermost out: the token at it,
    then each node that holds it (a stretch equal to the last one left out),
    ending with the whole text."""
    out: list[tuple[int, int]] = []
    t = bisect.bisect_right(tree.token_starts, offset) - 1
    if t >= 0 and tree.token_starts[t] <= offset <= tree.token_ends[t]:
        out.append((tree.token_starts[t], tree.token_ends[t]))
    for node in tree.nodes_at(offset):
        span = (tree.node_starts[node], tree.node_ends[node])
        if span[0] == span[1] or out and span == out[-1]:
            continue
        if out and not (span[0] <= out[-1][0] and out[-1][1] <= span[1]):
            continue
        out.append(span)
    whole = (0, len(tree.data))
    if not out or out[-1] != whole:
        out.append(whole)
    return out


# --- highlights of a name, links, inlay hints -----------------------------------------


@dataclass(frozen=True, slots=True)
class Occurrence:
    """A place where the declaration under the cursor is named in the same
    file: its own name (`declaration`) or a reference to it."""

    place: Place
    declaration: bool


def document_highlights(project: Project, file: SourceFile, offset: int) -> list[Occurrence]:
    """The declaration at `offset` (or the one the reference there resolves
    to) and its references, those in `file` only."""
    target = target_at(project, file, offset)
    if target is None or target.declaration is None or isinstance(target.declaration, Import):
        return []
    declaration = target.declaration
    out = []
    if declaration.file is file and declaration.name_location is not None:
        location = declaration.name_location
        out.append(Occurrence(Place(file, location.start, location.end), True))
    for source, start, end, _text in project.reference_spans(declaration):
        if source is file:
            out.append(Occurrence(Place(file, *_last_name(file.data, start, end)), False))
    return out


_IDENT = re.compile(rb"\^?[A-Za-z_][A-Za-z0-9_]*")


def name_parts(data: bytes, start: int, end: int) -> list[tuple[int, int]]:
    """The names of a qualified name written at data[start:end] (blanks and
    comments between the dots allowed), as byte spans."""
    return [(m.start(), m.end()) for m in _IDENT.finditer(data, start, end)]


def _last_name(data: bytes, start: int, end: int) -> tuple[int, int]:
    parts = name_parts(data, start, end)
    return parts[-1] if parts else (start, end)


@dataclass(frozen=True, slots=True)
class Link:
    """An import's file name (the place of the quoted path) and the file it
    names."""

    place: Place
    target: SourceFile


def document_links(file: SourceFile) -> list[Link]:
    out = []
    for declaration in file.imports:
        target = declaration.target
        if target is not None:
            location = declaration.path_location
            out.append(Link(Place(file, location.start, location.end), target))
    return out


# Longest value an inlay hint shows before it is cut.
HINT_LENGTH = 40


@dataclass(frozen=True, slots=True)
class InlayHint:
    """The evaluated value of an enumerator or constant, shown after its
    value expression (`at`, a byte offset)."""

    at: int
    label: str
    declaration: Declaration


def show_value(value: object) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        text = '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    else:
        text = repr(value)
    return text if len(text) <= HINT_LENGTH else text[: HINT_LENGTH - 1] + "…"


_PLAIN_NUMBER = re.compile(r"\s*[0-9]+\s*")


def inlay_hints(file: SourceFile, start: int = 0, end: int | None = None) -> list[InlayHint]:
    """The values of the enumerators and constants of `file` whose value
    expression ends in [start, end] and says more than the value itself (a
    decimal literal gets none; `0x10 + 1` gets `17`)."""
    if end is None:
        end = len(file.data)
    model = file.model
    if model is None:
        return []
    out = []
    kinds = _native.DECLARATION_KINDS
    for index, row in enumerate(model.declarations()):
        if kinds[row[0]] not in ("enumerator", "constant") or row[10] is None:
            continue
        if not start <= row[9] <= end or _PLAIN_NUMBER.fullmatch(row[10]):
            continue
        declaration = file.declaration(index)
        value = declaration.value
        if value is None:
            continue
        label = show_value(value)
        if label.strip() == row[10].strip():
            continue
        out.append(InlayHint(row[9], label, declaration))
    return out
