"""Editor features over the project model: outline, symbol search, definition,
references, hover and completion.

Plain functions of a `Project`, a file and byte offsets, returning plain data;
the language server only converts positions and wraps the results in protocol
messages, and any other tool can call them the same way. Completion also reads
the text before the cursor, through the syntax tree the front end recovers from
it: the text being typed rarely parses.
"""

from __future__ import annotations

import bisect
import json
import re
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

from kelvane_tools import _native
from kelvane_tools.project import _KINDS as _ROW_KINDS
from kelvane_tools.project import Import, Kind, Role

if TYPE_CHECKING:
    from kelvane_tools.project import Declaration, Project, SourceFile, TypeReference
    from kelvane_tools.values import Value

# The basic types and what each holds (the core's table).
BASIC_TYPES: dict[str, str] = dict(_native.BASIC_TYPES)

# Longest member lists a hover shows before it says how many are left out.
HOVER_MEMBERS = 40


@dataclass(frozen=True, slots=True)
class Place:
    """A stretch of a file: byte offsets `start` (inclusive) to `end`."""

    file: SourceFile
    start: int
    end: int


def _place(declaration: Declaration, *, name: bool = True) -> Place:
    location = declaration.name_location if name and declaration.name_location else declaration.location
    return Place(declaration.file, location.start, location.end)


# --- lookups by offset ---------------------------------------------------------


class _Lookup:
    """Finds what stands at an offset of one file: the declarations are
    searched level by level (children are in source order), making only
    those on the way; references are found by the file itself."""

    def __init__(self, file: SourceFile) -> None:
        self.file = file
        self.top = file.declarations
        self.top_starts = [d.location.start for d in self.top]
        self.imports: list[Import] = [d for d in self.top if isinstance(d, Import)]
        # The starts of each declaration's children, listed on first use: a
        # container of many members is not listed again for every offset.
        self.child_starts: dict[Declaration, list[int]] = {}

    def starts_of(self, declaration: Declaration) -> list[int]:
        starts = self.child_starts.get(declaration)
        if starts is None:
            starts = self.child_starts[declaration] = [child.location.start for child in declaration.children]
        return starts


def _lookup(file: SourceFile) -> _Lookup:
    """The file's lookup, made on first use and kept with the file (a new
    version of the file is a new file with a lookup of its own)."""
    found = file.memo.get("lookup")
    if not isinstance(found, _Lookup):
        found = file.memo["lookup"] = _Lookup(file)
    return found


def declaration_at(file: SourceFile, offset: int) -> Declaration | None:
    """The innermost declaration (not an annotation) whose span holds
    `offset` (its end included, where a cursor after the last character
    stands)."""
    lookup = _lookup(file)
    level, starts = lookup.top, lookup.top_starts
    found: Declaration | None = None
    while level:
        at = bisect.bisect_right(starts, offset) - 1
        if at < 0 or not level[at].location.contains(offset):
            break
        found = level[at]
        level = found.children
        starts = lookup.starts_of(found)
    return found


def reference_at(file: SourceFile, offset: int) -> TypeReference | None:
    return file.reference_at(offset)


def import_at(file: SourceFile, offset: int) -> Import | None:
    for declaration in _lookup(file).imports:
        if declaration.location.contains(offset):
            return declaration
    return None


# --- outline and symbol search -----------------------------------------------

# Declarations that the outline leaves out: the in/out blocks are folded into
# their method (their parameters say "in" or "out"), versions and annotations
# are shown with their owner.
_FOLDED = frozenset({"in", "out"})
_HIDDEN = frozenset({"version", "annotation"})


@dataclass(frozen=True, slots=True)
class Symbol:
    """One entry of a file's outline."""

    declaration: Declaration
    name: str
    detail: str | None
    range: Place
    selection: Place
    children: tuple[Symbol, ...] = field(default=())


def type_text(reference: TypeReference | None) -> str | None:
    """A type as written in the source, with `[]` for arrays."""
    if reference is None:
        return None
    return reference.text + ("[]" if reference.is_array else "")


def _detail(declaration: Declaration) -> str | None:
    kind = declaration.kind
    if kind in ("attribute", "field", "parameter", "constant", "variable"):
        text = type_text(declaration.type)
        if kind == "parameter" and declaration.parent is not None:
            return f"{declaration.parent.kind} {text}"
        return text
    if kind == "typedef":
        return f"is {type_text(declaration.type)}"
    if kind == "array":
        return f"of {type_text(declaration.type)}"
    return None


def _version_text(declaration: Declaration) -> str | None:
    for child in declaration.children:
        if child.kind == "version" and child.record is not None:
            major, minor = child.record.major, child.record.minor
            return f"version {major if major is not None else '-'}.{minor if minor is not None else '-'}"
    return None


def _symbols(declarations: Iterable[Declaration]) -> Iterator[Symbol]:
    for declaration in declarations:
        if declaration.kind in _HIDDEN:
            continue
        if declaration.kind in _FOLDED:
            yield from _symbols(declaration.children)
            continue
        name = declaration.name or declaration.kind
        if declaration.kind == "transition":
            name = transition_text(declaration)
        if isinstance(declaration, Import):
            name = f'import "{declaration.path}"'
        yield Symbol(
            declaration,
            name,
            _detail(declaration),
            _place(declaration, name=False),
            _place(declaration),
            tuple(_symbols(declaration.children)),
        )


def document_symbols(file: SourceFile) -> list[Symbol]:
    """The outline of a file: package, imports and containers with their
    members, in source order."""
    # The outline reaches every declaration and type: making them all in one
    # pass costs less than asking the model for each one's children and type.
    file.all_declarations()
    return list(_symbols(file.declarations))


_SEARCHABLE = frozenset(
    {"interface", "typeCollection", "method", "attribute", "struct", "field", "enumeration", "enumerator", "typedef",
     "broadcast", "union", "map", "array", "constant", "state", "variable"}
)
_UNNAMED = frozenset({"version", "in", "out", "error", "contract", "transition"})


@dataclass(frozen=True, slots=True)
class Found:
    """A declaration found by name: its kind, where its name stands, and the
    fully qualified name of what holds it."""

    name: str
    kind: str
    place: Place
    container: str | None


def workspace_symbols(project: Project, query: str, limit: int = 500) -> list[Found]:
    """Named declarations whose name matches `query`: its characters in order,
    ignoring case ("zset" finds ZoneSetting). Exact and prefix matches first,
    then shorter names.

    Searches the native outline rows of the files, so that a search of a
    large workspace builds no declaration objects."""
    needle = query.casefold()
    ranked: list[tuple[int, int, int, SourceFile, int]] = []
    rows_of: dict[SourceFile, list[_native.DeclRow]] = {}
    order = 0
    for file in project.files:
        if file.model is None:
            continue
        rows = file.model.declarations()
        for index, row in enumerate(rows):
            name = row[7]
            if not name or _ROW_KINDS[row[0]] not in _SEARCHABLE:
                continue
            folded = name.casefold()
            if not _subsequence(needle, folded):
                continue
            rank = 0 if folded == needle else 1 if folded.startswith(needle) else 2
            ranked.append((rank, len(folded), order, file, index))
            rows_of[file] = rows
            order += 1
    ranked.sort(key=lambda item: item[:3])
    found = []
    for _, _, _, file, index in ranked[:limit]:
        rows = rows_of[file]
        row = rows[index]
        found.append(Found(row[7], _ROW_KINDS[row[0]], Place(file, row[5], row[6]), _container(file, rows, row[1])))
    return found


def _subsequence(needle: str, name: str) -> bool:
    """True when the characters of `needle` occur in `name` in order: one
    pass over `name`, whatever the two are."""
    if len(needle) > len(name):
        return False
    at = 0
    for char in needle:
        at = name.find(char, at) + 1
        if not at:
            return False
    return True


def _container(file: SourceFile, rows: list[_native.DeclRow], parent: int) -> str | None:
    """The qualified name of the declaration at row `parent` (-1: the file)."""
    names = []
    while parent >= 0:
        row = rows[parent]
        if _ROW_KINDS[row[0]] not in _UNNAMED:
            names.append(row[7])
        parent = row[1]
    names.append(file.package_name or "")
    return ".".join(reversed([n for n in names if n])) or None


# --- what stands at an offset ------------------------------------------------


@dataclass(frozen=True, slots=True)
class Target:
    """What the cursor is on: a declaration's name, a type reference (with the
    declaration it resolves to, if any) or an import's file path."""

    declaration: Declaration | None
    reference: TypeReference | None
    place: Place
    basic: str | None = None


def target_at(project: Project, file: SourceFile, offset: int) -> Target | None:
    """The thing at a byte offset; an offset just past a name still counts, so
    that a cursor at the end of a word finds it."""
    for at in (offset, offset - 1):
        if at < 0:
            continue
        reference = reference_at(file, at)
        if reference is not None:
            location = reference.location
            place = Place(file, location.start, location.end)
            resolved = project.resolve(reference)
            basic = reference.text if resolved is None and reference.text in BASIC_TYPES else None
            return Target(resolved, reference, place, basic)
        imported = import_at(file, at)
        if imported is not None and imported.path_location.contains(at):
            location = imported.path_location
            return Target(imported, None, Place(file, location.start, location.end))
        declaration = declaration_at(file, at)
        if declaration is not None and declaration.name_location is not None:
            if declaration.name_location.start <= at < declaration.name_location.end:
                location = declaration.name_location
                return Target(declaration, None, Place(file, location.start, location.end))
    return None


def definition(project: Project, file: SourceFile, offset: int) -> list[Place]:
    """Where the thing at `offset` is declared: the declaration a type
    reference resolves to (every candidate when it is ambiguous), the file an
    import names, or the declaration itself when the cursor is on its name."""
    target = target_at(project, file, offset)
    if target is None:
        return []
    if target.reference is not None and target.declaration is None:
        return [_place(candidate) for candidate in project.resolution(target.reference).candidates]
    declaration = target.declaration
    if declaration is None:
        return []
    if isinstance(declaration, Import) and target.reference is None:
        imported = declaration.target
        return [] if imported is None else [Place(imported, 0, 0)]
    return [_place(declaration)]


def references(project: Project, file: SourceFile, offset: int, include_declaration: bool) -> list[Place]:
    """Every type reference to the declaration at `offset` (or to the one the
    reference at `offset` resolves to), with the declaration first if asked."""
    target = target_at(project, file, offset)
    if target is None or target.declaration is None or target.declaration.kind == "import":
        return []
    declaration = target.declaration
    places = [_place(declaration)] if include_declaration else []
    for reference in project.references_to(declaration):
        location = reference.location
        places.append(Place(reference.file, location.start, location.end))
    return places


# --- hover -------------------------------------------------------------------


@dataclass(frozen=True, slots=True)
class HoverText:
    """Markdown for the thing at the cursor and the stretch it covers."""

    markdown: str
    place: Place


def hover(project: Project, file: SourceFile, offset: int) -> HoverText | None:
    target = target_at(project, file, offset)
    if target is None:
        return None
    if target.basic is not None:
        text = f"basic type `{target.basic}`: {BASIC_TYPES[target.basic]}"
        return HoverText(text, target.place)
    if target.declaration is None:
        assert target.reference is not None
        resolution = project.resolution(target.reference)
        what = _CONTRACT_ROLES.get(target.reference.role, "type")
        if resolution.status == "ambiguous":
            names = ", ".join(f"`{c.qualified_name}`" for c in resolution.candidates)
            return HoverText(f"ambiguous {what} `{target.reference.text}`: {names}", target.place)
        if target.reference.role == Role.EXPRESSION:
            return HoverText(f"unknown name `{target.reference.text}`", target.place)
        return HoverText(f"unresolved {what} `{target.reference.text}`", target.place)
    if isinstance(target.declaration, Import) and target.reference is None:
        imported = target.declaration.target
        where = _plain(imported.path) if imported is not None else "no such file"
        return HoverText(f'import "{_plain(target.declaration.path)}": {where}', target.place)
    return HoverText(describe(target.declaration), target.place)


# What the references of a contract name, for hovers.
_CONTRACT_ROLES = {"trigger": "trigger", "target": "state", "initial": "initial state"}

_KIND_WORDS = {
    "typeCollection": "type collection",
    "struct": "structure",
    "enumerator": "enumerator",
}


def describe(declaration: Declaration) -> str:
    """Markdown: kind and fully qualified name, the declaration as Franca IDL
    (a method's parameters, a structure's fields, an enumeration's values),
    its description and its other annotations."""
    kind = _KIND_WORDS.get(declaration.kind, declaration.kind)
    title = f"{kind} `{declaration.qualified_name or declaration.name}`"
    parts = [title, "```fidl\n" + "\n".join(signature(declaration)) + "\n```"]
    if declaration.description:
        parts.append(_plain(declaration.description))
    others = [a for a in declaration.annotations if a.name != "description"]
    if others:
        parts.append("\n".join(f"*@{_plain(a.name)}* {_plain(a.text)}" for a in others))
    return "\n\n".join(parts)


# What would make Markdown of text from a file: links and images (which an
# editor may fetch), raw HTML, entities, emphasis, code, headings, quotes,
# tables. Each is shown as itself, escaped with a backslash.
_MARKDOWN = re.compile(r"([\\`*_\[\]()<>!&#|~{}])")


def _plain(text: str) -> str:
    """Text from a file, escaped so that Markdown shows it as it is."""
    return _MARKDOWN.sub(r"\\\1", text)


def _member_lines(members: list[Declaration], line: Callable[[Declaration], str], indent: str) -> list[str]:
    lines = [indent + line(member) for member in members[:HOVER_MEMBERS]]
    if len(members) > HOVER_MEMBERS:
        lines.append(f"{indent}// … {len(members) - HOVER_MEMBERS} more")
    return lines


def _typed(declaration: Declaration) -> str:
    return f"{type_text(declaration.type)} {declaration.name}"


def _enumerator(declaration: Declaration) -> str:
    value = declaration.value
    if value is None:
        value = getattr(declaration.record, "value", None)
    return declaration.name or "" if value is None else f"{declaration.name} = {value}"


# How much of a constant's value a hover shows.
_VALUE_CHARS = 80


def value_text(value: Value, limit: int = _VALUE_CHARS) -> str:
    """A value as Franca writes it (`true`, `"text"`, `[1, 2]`, `[1 => "a"]`,
    `{ x: 1 }`), cut after about `limit` characters."""
    out: list[str] = []
    size = 0
    # Parts to write, last first; a str is written as it is.
    pending: list[object] = [value]
    while pending and size <= limit:
        item = pending.pop()
        if isinstance(item, _Raw):
            text = item.text
        elif isinstance(item, bool):
            text = "true" if item else "false"
        elif isinstance(item, str):
            text = json.dumps(item, ensure_ascii=False)
        elif isinstance(item, list):
            parts: list[object] = [_Raw("[")]
            for i, element in enumerate(item):
                parts += [_Raw(", ")] if i else []
                parts.append(element)
            pending += reversed([*parts, _Raw("]")])
            continue
        elif isinstance(item, dict):
            struct = all(isinstance(k, str) for k in item)
            parts = [_Raw("{ " if struct else "[")]
            for i, (key, element) in enumerate(item.items()):
                parts += [_Raw(", ")] if i else []
                parts += [_Raw(f"{key}: ")] if struct else [key, _Raw(" => ")]
                parts.append(element)
            pending += reversed([*parts, _Raw(" }" if struct else "]")])
            continue
        else:
            text = repr(item)
        out.append(text)
        size += len(text)
    shown = "".join(out)
    return shown[:limit] + "…" if pending or len(shown) > limit else shown


@dataclass(frozen=True, slots=True)
class _Raw:
    text: str


def _constant(declaration: Declaration) -> str:
    line = f"const {type_text(declaration.type)} {declaration.name}"
    value = declaration.value
    return line if value is None else f"{line} = {value_text(value)}"


def signature(declaration: Declaration) -> list[str]:
    """The lines of a declaration's Franca IDL form, members included, without
    annotations and bodies of nested containers."""
    kind, name = declaration.kind, declaration.name
    children = declaration.children
    if kind == "method":
        lines = [f"method {name} {{"]
        for block in children:
            if block.kind in ("in", "out"):
                lines.append(f"    {block.kind} {{")
                lines += _member_lines(block.children, _typed, "        ")
                lines.append("    }")
        return lines + ["}"]
    if kind == "struct":
        return [f"struct {name} {{", *_member_lines(children, _typed, "    "), "}"]
    if kind == "enumeration":
        return [f"enumeration {name} {{", *_member_lines(children, _enumerator, "    "), "}"]
    if kind == "typedef":
        return [f"typedef {name} is {type_text(declaration.type)}"]
    if kind == "attribute":
        return [f"attribute {_typed(declaration)}"]
    if kind in ("field", "parameter"):
        owner = declaration.parent
        where = ""
        if owner is not None and owner.kind in ("in", "out") and owner.parent is not None:
            where = f"  // {owner.kind} parameter of {owner.parent.name}"
        return [_typed(declaration) + where]
    if kind == "enumerator":
        return [_enumerator(declaration)]
    if kind == "constant":
        return [_constant(declaration)]
    if kind in ("interface", "typeCollection"):
        lines = [f"{kind} {name} {{"]
        version = _version_text(declaration)
        if version is not None:
            major, _, minor = version.removeprefix("version ").partition(".")
            lines.append(f"    version {{ major {major} minor {minor} }}")
        members = [c for c in children if c.kind not in _HIDDEN]
        lines += _member_lines(members, lambda m: f"{m.kind} {m.name or ''}".rstrip(), "    ")
        return lines + ["}"]
    if kind == "package":
        return [f"package {name}"]
    if kind == "variable":
        return [_typed(declaration) + "  // state variable"]
    if kind == "transition":
        return [transition_text(declaration)]
    if kind == "state":
        transitions = [c for c in children if c.kind == "transition"]
        return [f"state {name} {{", *_member_lines(transitions, transition_text, "    "), "}"]
    if kind == "contract":
        initial = declaration.initial
        lines = ["contract {"]
        if declaration.variables:
            lines += ["    vars {", *_member_lines(declaration.variables, _typed, "        "), "    }"]
        lines.append("    PSM {")
        if initial is not None:
            lines.append(f"        initial {initial.text}")
        lines += _member_lines(declaration.states, lambda s: f"state {s.name}", "        ")
        return lines + ["    }", "}"]
    return [f"{kind} {name or ''}".rstrip()]


def transition_text(declaration: Declaration) -> str:
    """A transition as written, without its actions: `on call m [guard] -> S`."""
    triggered = declaration.triggered
    target = declaration.target_state
    guard = f" [{declaration.guard}]" if declaration.guard else ""
    return (f"on {declaration.trigger or '?'} {triggered.text if triggered else '?'}{guard} "
            f"-> {target.text if target else '?'}")


# --- completion --------------------------------------------------------------

# The keywords that may start a statement in each scope, in the whole
# language; the module's subset leaves out MODULE_LACKS.
KEYWORDS: dict[str, tuple[str, ...]] = {
    "file": ("package", "import", "interface", "typeCollection"),
    "interface": ("version", "attribute", "method", "broadcast", "const", "struct", "union", "enumeration",
                  "typedef", "array", "map", "public", "contract"),
    "typeCollection": ("version", "const", "struct", "union", "enumeration", "typedef", "array", "map",
                       "public"),
    "method": ("in", "out", "error"),
    "broadcast": ("out",),
    "version": ("major", "minor"),
}  # fmt: skip
MODULE_LACKS = frozenset({"broadcast", "const", "union", "array", "map", "public", "contract", "error"})
# What may follow `public`.
_PUBLIC_TYPES = ("struct", "union", "enumeration", "typedef", "array", "map")
# The keywords of each place the native reader names (see
# _native.completion_context); "type", "value", "annotation" and "nothing"
# offer no keyword.
_PLACE_KEYWORDS: dict[str, tuple[str, ...]] = {
    **KEYWORDS,
    "public": _PUBLIC_TYPES,
    "import": ("model",),
    "from": ("from",),
    "is": ("is",),
    "of": ("of",),
    "to": ("to",),
}
# The annotation names every project may use; those its files use are offered too.
ANNOTATIONS = ("description", "author", "deprecated", "experimental", "see")


@dataclass(frozen=True, slots=True)
class CompletionContext:
    """What may be typed at the cursor: `types` (a type name), `keywords`, an
    annotation's name (`annotation`), and the partly typed word `prefix` that
    starts at character `prefix_start`. A dotted prefix (`Types.Zo`) asks
    for the members of what it names."""

    types: bool
    keywords: tuple[str, ...]
    prefix: str
    prefix_start: int
    annotation: bool = False
    value: bool = False  # a constant's value: `Enumeration.` takes its enumerators

    @property
    def qualifier(self) -> str | None:
        """The name before the last dot of the prefix, if it has one."""
        dot = self.prefix.rfind(".")
        return self.prefix[:dot] if dot > 0 else None


def completion_context(text: str, cursor: int) -> CompletionContext:
    """What may be typed at character `cursor` of `text`, read from the
    syntax tree of the text before it (natively; the text need not parse):
    nothing in a comment, string or annotation text, and keywords only where
    the grammar takes them."""
    before = text[:cursor].encode("utf-8", "surrogatepass")
    place, start, filled = _native.completion_context(before)
    prefix_start = len(before[:start].decode("utf-8", "surrogatepass"))
    keywords = _PLACE_KEYWORDS.get(place, ())
    if filled and place in ("interface", "typeCollection"):
        keywords = tuple(k for k in keywords if k != "version")
    return CompletionContext(
        place == "type", keywords, text[prefix_start:cursor], prefix_start, place == "annotation",
        place == "value",
    )


def _enumerators(project: Project, file: SourceFile, offset: int | None, name: str) -> list[str]:
    """The enumerators of the enumeration `name` as written at `offset` of
    `file`: its own container's, then by the names the file sees."""
    anchor = declaration_at(file, offset) if offset is not None else None
    container = anchor.container if anchor is not None else None
    package = file.package_name
    candidates = [name]
    if package:
        if container is not None and container.name:
            candidates.append(f"{package}.{container.name}.{name}")
        candidates.append(f"{package}.{name}")
    for qualified in candidates:
        found = project.find(qualified)
        if found is not None and found.kind == Kind.ENUMERATION:
            return [e.name for e in found.children if e.kind == Kind.ENUMERATOR and e.name]
    return []


@dataclass(frozen=True, slots=True)
class Completion:
    label: str
    kind: str  # "keyword", "basic", "type" or "enumerator"
    detail: str | None = None


def completions(
    project: Project | None, file: SourceFile | None, offset: int | None, context: CompletionContext
) -> list[Completion]:
    """The candidates for a completion context: keywords, or the basic types
    and the type names visible at `offset` of the model's `file` (the last
    version of the file that loaded, if any)."""
    keywords = context.keywords
    if project is not None and project.dialect == "module":
        keywords = tuple(k for k in keywords if k not in MODULE_LACKS)
    if context.annotation:
        used = {d.name for d in file.all_declarations() if d.kind == Kind.ANNOTATION} if file else set()
        return [Completion(name, "keyword") for name in sorted(set(ANNOTATIONS) | {n for n in used if n})]
    qualifier = context.qualifier
    items = [Completion(keyword, "keyword") for keyword in keywords] if qualifier is None else []
    if context.value and qualifier is not None and project is not None and file is not None:
        return [Completion(f"{qualifier}.{name}", "enumerator") for name in _enumerators(project, file, offset, qualifier)]
    if not context.types:
        return items
    if qualifier is None:
        items += [Completion(name, "basic", description) for name, description in BASIC_TYPES.items()]
    if project is None or file is None:
        return items
    anchor: Declaration | None = None
    if offset is not None:
        anchor = declaration_at(file, offset)
    if anchor is None and file.declarations:
        anchor = file.declarations[0]  # names visible anywhere in the file
    if anchor is None:
        return items
    seen = set(BASIC_TYPES)
    # After `Name.`: only what `Name` holds (the types of a container, the
    # containers of a package).
    within = qualifier + "." if qualifier is not None else ""
    for name in project.visible_types(anchor):
        if name not in seen and name.startswith(within):
            seen.add(name)
            items.append(Completion(name, "type"))
    return items
