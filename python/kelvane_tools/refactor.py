"""Edits of Franca IDL sources: renaming a declaration everywhere it is
named, and the quick fixes of diagnostics.

Plain functions of a `Project`, a file and byte offsets (or of a text and
its diagnostics), returning the edits as byte spans and replacement texts;
the language server turns them into workspace edits and code actions.
"""

from __future__ import annotations

import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

from kelvane_tools.editing import KEYWORDS, _N, Syntax, name_parts, syntax_of
from kelvane_tools.features import Place, target_at
from kelvane_tools.project import Import, Kind

if TYPE_CHECKING:
    from kelvane_tools.diagnostics import Diagnostic
    from kelvane_tools.project import Declaration, Project, SourceFile


@dataclass(frozen=True, slots=True)
class Edit:
    """Replace data[start:end] of `file` (byte offsets) by `text`."""

    file: SourceFile
    start: int
    end: int
    text: str


@dataclass(frozen=True, slots=True)
class TextEdit:
    """Replace data[start:end] of the text being fixed by `text`."""

    start: int
    end: int
    text: str


class RenameRefused(Exception):
    """A rename that cannot be done; the message says why."""


# --- rename -----------------------------------------------------------------------

_RENAMED_KINDS = frozenset(
    {Kind.INTERFACE, Kind.TYPE_COLLECTION, Kind.STRUCT, Kind.UNION, Kind.ENUMERATION, Kind.ENUMERATOR, Kind.TYPEDEF,
     Kind.ARRAY, Kind.MAP, Kind.METHOD, Kind.BROADCAST, Kind.ATTRIBUTE, Kind.FIELD, Kind.PARAMETER, Kind.CONSTANT}
)  # fmt: skip
_CONTAINERS = frozenset({Kind.INTERFACE, Kind.TYPE_COLLECTION})
_NAME = re.compile(r"\^?[A-Za-z_][A-Za-z0-9_]*")


def _plain(name: str) -> str:
    return name[1:] if name.startswith("^") else name


@dataclass(frozen=True, slots=True)
class RenameTarget:
    """The declaration a rename at an offset changes, and the name there."""

    declaration: Declaration
    place: Place


def rename_target(project: Project, file: SourceFile, offset: int) -> RenameTarget:
    """The declaration named at `offset` (by its own name or a reference to
    it; on the first part of `Container.Name`, the container) and the span
    of that name. RenameRefused when nothing there can be renamed."""
    target = target_at(project, file, offset)
    if target is None:
        raise RenameRefused("there is no name here to rename")
    if target.basic is not None:
        raise RenameRefused(f"'{target.basic}' is a basic type")
    declaration = target.declaration
    place = target.place
    if target.reference is not None:
        if declaration is None:
            raise RenameRefused(f"'{target.reference.text}' does not name a declaration that is known")
        parts = name_parts(file.data, place.start, place.end)
        # The part under the cursor (a cursor just past a part counts).
        at = next((i for i, (s, e) in enumerate(parts) if s <= offset <= e), len(parts) - 1)
        for _ in range(len(parts) - 1 - at):
            declaration = _named_parent(declaration)
            if declaration is None:
                raise RenameRefused("a package name is renamed by moving its files, not here")
        if parts:
            place = Place(file, *parts[at])
        if _plain(file.data[place.start : place.end].decode("utf-8", "replace")) != _plain(declaration.name or ""):
            raise RenameRefused("this part of the name is not one declaration's name")
    if declaration is None:
        raise RenameRefused("there is no name here to rename")
    if isinstance(declaration, Import):
        raise RenameRefused("an import is not renamed: rename what it names")
    if declaration.kind == Kind.PACKAGE:
        raise RenameRefused("a package name is renamed by moving its files, not here")
    if declaration.kind not in _RENAMED_KINDS or not declaration.name or declaration.name_location is None:
        raise RenameRefused(f"a {declaration.kind} has no name to rename")
    return RenameTarget(declaration, place)


def _named_parent(declaration: Declaration) -> Declaration | None:
    parent = declaration.parent
    while parent is not None and parent.kind in (Kind.IN, Kind.OUT, Kind.ERROR, Kind.VERSION):
        parent = parent.parent
    return parent


def check_new_name(declaration: Declaration, new_name: str, project: Project) -> None:
    """RenameRefused when `new_name` is not a name, is a keyword written
    without `^`, or is the name of another declaration of the same scope."""
    if not _NAME.fullmatch(new_name):
        raise RenameRefused(f"'{new_name}' is not a valid name: letters, digits and '_', not starting with a digit")
    if new_name in KEYWORDS:
        raise RenameRefused(f"'{new_name}' is a keyword: write '^{new_name}' to use it as a name")
    wanted = _plain(new_name)
    for other in _scope_of(declaration, project, wanted):
        if other is not declaration and other.name is not None and _plain(other.name) == wanted:
            holder = _named_parent(other)
            where = f" in {holder.name}" if holder is not None else ""
            article = "an" if other.kind[0] in "aeiou" else "a"
            raise RenameRefused(f"{article} {other.kind} named '{wanted}' is declared{where} already")


def _scope_of(declaration: Declaration, project: Project, wanted: str) -> Iterable[Declaration]:
    """The declarations whose names the new name must not repeat: those of
    the same scope, and for containers and types, every declaration of that
    fully qualified name in the project (another file may add to a
    package)."""
    parent = _named_parent(declaration)
    if parent is None:
        yield from declaration.file.declarations
    elif declaration.kind == Kind.PARAMETER:
        # A method's in and out parameters share one scope.
        for block in parent.children:
            yield from block.children
    else:
        for child in parent.children:
            if child.kind in (Kind.IN, Kind.OUT, Kind.ERROR, Kind.VERSION):
                continue
            yield child
    if declaration.kind in _CONTAINERS or declaration.is_type:
        qualified = declaration.qualified_name or ""
        prefix = qualified[: len(qualified) - len(declaration.name or "")]
        # The native name table holds every container and type: no
        # declaration objects of other files are made for the search.
        for number, index in project.index.find(prefix + wanted):
            yield project.declaration_of(number, index)


def rename(project: Project, file: SourceFile, offset: int, new_name: str) -> list[Edit]:
    """The edits that rename the declaration at `offset` to `new_name`: its
    own name, every reference to it across the project (of a qualified
    reference only the part that names it), the namespace of imports that
    name a renamed container, and the names of an enumerator or constant in
    the value expressions that can see it. RenameRefused with the reason
    when it cannot be done."""
    target = rename_target(project, file, offset)
    declaration = target.declaration
    check_new_name(declaration, new_name, project)
    if _plain(new_name) == _plain(declaration.name or ""):
        return []
    edits: dict[tuple[int, int, int], Edit] = {}

    def add(source: SourceFile, start: int, end: int) -> None:
        edits.setdefault((source.number, start, end), Edit(source, start, end, new_name))

    location = declaration.name_location
    assert location is not None
    add(declaration.file, location.start, location.end)
    # References name it by their last part; a reference to one of its
    # members names it by the part before the member's.
    named: list[tuple[Declaration, int]] = [(declaration, 1)]
    if declaration.kind in _CONTAINERS:
        named += [(child, 2) for child in declaration.children if child.is_type]
    for held, depth in named:
        for source, ref_start, ref_end, _text in project.reference_spans(held):
            parts = name_parts(source.data, ref_start, ref_end)
            if len(parts) >= depth:
                start, end = parts[-depth]
                if _plain(source.data[start:end].decode("utf-8", "replace")) == _plain(declaration.name or ""):
                    add(source, start, end)
    if declaration.kind in _CONTAINERS and declaration.qualified_name:
        for importer in [declaration.file, *project.dependents(declaration.file.key)]:
            for span in _namespace_parts(project, importer, declaration):
                add(importer, *span)
    if declaration.kind in (Kind.ENUMERATOR, Kind.CONSTANT):
        for start, end in _expression_uses(declaration):
            add(declaration.file, start, end)
    if declaration.kind in _CONTAINERS or declaration.kind == Kind.ENUMERATION:
        for start, end in _expression_qualifiers(declaration):
            add(declaration.file, start, end)
    return sorted(edits.values(), key=lambda e: (e.file.number, e.start))


def _namespace_parts(project: Project, importer: SourceFile, container: Declaration) -> list[tuple[int, int]]:
    """The spans of the container's name in the imports of `importer` that
    name it (`import pkg.Container.* from` its file). Read from the native
    import rows: the importer's declarations are not made."""
    if importer.model is None:
        return []
    out = []
    for ordinal, row in enumerate(importer.model.imports()):
        _decl, is_model, namespace, _path, start, _end, _ns, _ne, path_start, _pe = row
        if is_model or namespace is None or namespace != container.qualified_name:
            continue
        if project.import_target(importer, ordinal) is not container.file:
            continue
        # The first part is the keyword `import`.
        parts = name_parts(importer.data, start, path_start)
        count = namespace.count(".") + 1
        if len(parts) > count:
            out.append(parts[count])
    return out


def _name_refs(file: SourceFile, lo: int, hi: int) -> list[tuple[list[tuple[int, int]], list[str]]]:
    """The qualified names of value expressions in data[lo:hi]: the spans of
    their parts and the parts' names (without `^`)."""
    data = file.data
    tree = syntax_of(data)
    kinds, starts, ends, parents = tree.node_kinds, tree.node_starts, tree.node_ends, tree.node_parents
    qualified, name_ref = _N["QualifiedName"], _N["NameRef"]
    out = []
    for i in range(len(kinds)):
        if kinds[i] != qualified or kinds[parents[i]] != name_ref or not lo <= starts[i] < hi:
            continue
        parts = name_parts(data, starts[i], ends[i])
        out.append((parts, [_plain(data[s:e].decode("utf-8", "replace")) for s, e in parts]))
    return out


def _expression_qualifiers(declaration: Declaration) -> list[tuple[int, int]]:
    """Where value expressions in the container of an enumeration or
    container qualify a name by it (`Level.MID`, `Types.MAX`,
    `pkg.Types.MAX`): the span of the part that names it."""
    container = declaration.container
    if container is None or not declaration.name:
        return []
    name = _plain(declaration.name)
    forms = {name}
    if declaration.qualified_name:
        forms.add(declaration.qualified_name)
    if container is not declaration and container.name:
        forms.add(f"{container.name}.{name}")
        if container.qualified_name:
            forms.add(f"{container.qualified_name}.{name}")
    out = []
    for parts, texts in _name_refs(declaration.file, container.location.start, container.location.end):
        for j in range(len(texts) - 1):
            if texts[j] == name and ".".join(texts[: j + 1]) in forms:
                out.append(parts[j])
    return out


def _expression_uses(declaration: Declaration) -> list[tuple[int, int]]:
    """Where value expressions name an enumerator (inside its enumeration) or
    a constant (inside its container): the names that the evaluation of
    values looks up (see Declaration.value)."""
    scope = declaration.parent if declaration.kind == Kind.ENUMERATOR else declaration.container
    if scope is None or declaration.name is None:
        return []
    prefixes = {""}
    for holder in (declaration.parent, declaration.container):
        if holder is not None and holder.name:
            prefixes.add(holder.name)
    container = declaration.container
    if container is not None and container.qualified_name:
        prefixes.add(container.qualified_name)
    name = _plain(declaration.name)
    return [
        parts[-1]
        for parts, texts in _name_refs(declaration.file, scope.location.start, scope.location.end)
        if texts and texts[-1] == name and ".".join(texts[:-1]) in prefixes
    ]


# --- quick fixes ------------------------------------------------------------------


@dataclass(frozen=True, slots=True)
class Fix:
    """A quick fix: what it does, its edits of the text, and the diagnostic
    it answers (None for a fix offered without one)."""

    title: str
    edits: tuple[TextEdit, ...]
    diagnostic: Diagnostic | None = None
    preferred: bool = False
    extra: dict[str, str] = field(default_factory=dict)


_DID_YOU_MEAN = re.compile(r"did you mean '([^']+)'\?")
_ADD_IMPORT = re.compile(r"add `(import [^`]+)`")


def quick_fixes(data: bytes, diagnostics: Sequence[Diagnostic], start: int, end: int) -> list[Fix]:
    """The fixes of the diagnostics of a text that touch [start, end]:

    - E201 (unknown type) with a "did you mean" hint: write that name;
    - W201 (a type from a file that is not imported): add the import;
    - W101 (a keyword used as a name): escape it with `^`."""
    out = []
    tree: Syntax | None = None
    for diagnostic in diagnostics:
        d_start, d_end = diagnostic.start.offset, diagnostic.end.offset
        if d_end < start or d_start > end:
            continue
        hint = diagnostic.hint or ""
        if diagnostic.code == "E201" and (match := _DID_YOU_MEAN.search(hint)):
            name = match.group(1)
            out.append(Fix(f"Change to '{name}'", (TextEdit(d_start, d_end, name),), diagnostic, True))
        elif diagnostic.code == "W201" and (match := _ADD_IMPORT.search(hint)):
            line = match.group(1)
            if tree is None:
                tree = syntax_of(data)
            edit = _import_edit(tree, line)
            if edit is not None:
                out.append(Fix(f"Add `{line}`", (edit,), diagnostic, True))
        elif diagnostic.code == "W101":
            word = data[d_start:d_end].decode("utf-8", "replace")
            if word in KEYWORDS:
                out.append(Fix(f"Escape `{word}` as a name: `^{word}`", (TextEdit(d_start, d_start, "^"),),
                               diagnostic, True))  # fmt: skip
    return out


def _import_edit(tree: Syntax, line: str) -> TextEdit | None:
    """Inserts `line` after the last import (or the package, or at the top),
    unless the text has that import already."""
    data = tree.data
    kinds, starts, ends = tree.node_kinds, tree.node_starts, tree.node_ends
    after = -1
    for i in range(len(kinds)):
        if kinds[i] == _N["Import"]:
            if " ".join(data[starts[i] : ends[i]].decode("utf-8", "replace").split()) == line:
                return None
            after = ends[i]
        elif kinds[i] == _N["Package"] and after < 0:
            after = ends[i]
    if after < 0:
        return TextEdit(0, 0, line + "\n")
    newline = data.find(b"\n", after)
    if newline < 0:
        return TextEdit(len(data), len(data), "\n" + line)
    return TextEdit(newline + 1, newline + 1, line + "\n")


_OVERLOADABLE = frozenset({Kind.METHOD, Kind.BROADCAST})
# The diagnostics a missing selector answers: an overload without one
# (W301), and a duplicate name, which two overloads without selectors are.
_SELECTOR_CODES = frozenset({"W301", "E104"})


def overloads(file: SourceFile) -> list[list[Declaration]]:
    """The groups of methods (or broadcasts) of an interface that share a
    name, where one of them or more has no selector (`method name:selector`)
    to tell it apart."""
    out = []
    for container in file.declarations:
        if container.kind != Kind.INTERFACE:
            continue
        by_name: dict[tuple[str, str], list[Declaration]] = {}
        for member in container.children:
            if member.kind in _OVERLOADABLE and member.name:
                by_name.setdefault((member.kind, member.name), []).append(member)
        out += [group for group in by_name.values() if len(group) > 1 and any(m.selector is None for m in group)]
    return out


def add_selector(method: Declaration, taken: Iterable[str] = ()) -> TextEdit:
    """The edit that gives a method or broadcast a selector (`:name` after
    its name): the name of its first parameter where it has one, else `v1`,
    `v2`, ...; never one of `taken` or a keyword."""
    location = method.name_location
    assert location is not None and method.kind in _OVERLOADABLE
    used = set(taken)
    base = next((_plain(p.name) for b in method.children if b.kind in (Kind.IN, Kind.OUT) for p in b.children
                 if p.name), None)  # fmt: skip
    candidates = ([base] if base else []) + [f"{base or 'v'}{n}" for n in range(1, len(used) + 3)]
    selector = next(c for c in candidates if c not in used and c not in KEYWORDS)
    return TextEdit(location.end, location.end, ":" + selector)


def selector_fixes(file: SourceFile, start: int, end: int, diagnostics: Sequence[Diagnostic] = ()) -> list[Fix]:
    """For each overloaded method or broadcast without a selector whose
    declaration touches [start, end] (in the text of `file`), the fix that
    adds one; tied to the diagnostic that reports it (W301, or E104 for a
    name declared twice) where there is one."""
    out = []
    for group in overloads(file):
        taken = {m.selector for m in group if m.selector}
        for method in group:
            location = method.name_location
            if method.selector is not None or location is None:
                continue
            if method.location.end < start or method.location.start > end:
                continue
            edit = add_selector(method, taken)
            taken.add(edit.text[1:])

            def names(d: Diagnostic, at: int = location.start) -> bool:
                spans = [(d.start.offset, d.end.offset)] + [(r.start.offset, r.end.offset) for r in d.related]
                return d.code in _SELECTOR_CODES and any(s <= at < max(e, s + 1) for s, e in spans)

            reported = next((d for d in diagnostics if names(d)), None)
            out.append(Fix(f"Add the selector `:{edit.text[1:]}` to this overload of '{method.name}'", (edit,),
                           reported, reported is not None))  # fmt: skip
    return out
