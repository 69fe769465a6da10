"""Project checks: problems that only show across files and imports.

| code | problem |
|------|---------|
| E201 | a type reference resolves to nothing (hint: "did you mean ...") |
| E202 | a type reference names two or more declarations |
| E203 | an imported file does not exist |
| E204 | a namespace import names a namespace the imported file does not declare |
| E205 | the same fully qualified name is declared in two files |
| E206 | a Franca keyword (`array`, `of`, `map`, `union`, ...) stands as a type name |
| W201 | a type found in a file that the referring file does not import |
| W202 | an import that no reference of the file uses |
| E3xx, W3xx | the checks of the whole language (the "franca" dialect only): names, enumerations, structs and unions, methods, cycles, visibility, values, contracts |

Every check is a function of the project model; `project_diagnostics` puts
them together with each file's own diagnostics and applies `--select` and
`--ignore` (codes or code prefixes, as ruff takes them).
"""

from __future__ import annotations

import argparse
import dataclasses
import os
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING

from kelvane_tools import _native
from kelvane_tools.check import DIALECTS, findings_to_diagnostics, without_repeats
from kelvane_tools.diagnostics import Diagnostic, Related, Severity
from kelvane_tools.positions import LineIndex, Position
from kelvane_tools.project import Project, classpath_path, normalize_path

if TYPE_CHECKING:
    from kelvane_tools.cli import CheckRun
    from kelvane_tools.project import Location, SourceFile

# Native status numbers (see kelvane_tools.project.Status).
_BASIC, _RESOLVED, _UNRESOLVED, _AMBIGUOUS, _KEYWORD = range(5)

# What to write instead, for keywords that stand where a type name should.
_KEYWORD_HINTS = {
    "array": "`array X of T` is not accepted: write the type as `T[]`, or declare "
    "`typedef X is T[]`",
    "of": "`array X of T` is not accepted: write the type as `T[]`, or declare "
    "`typedef X is T[]`",
    "map": "maps are not accepted by this reader",
    "to": "maps are not accepted by this reader",
    "union": "unions are not accepted by this reader",
    "Integer": "ranged integers are not accepted: use one of UInt8 ... Int64",
}


def selected(code: str, select: Sequence[str] = (), ignore: Sequence[str] = ()) -> bool:
    """True when `code` passes the filters: it starts with one of `select`
    (or `select` is empty) and with none of `ignore`."""
    if select and not any(code.startswith(prefix) for prefix in select):
        return False
    return not any(code.startswith(prefix) for prefix in ignore)


def _diagnostic(
    location: Location, severity: Severity, code: str, message: str, *, hint: str | None = None,
    related: Iterable[Related] = (),
) -> Diagnostic:  # fmt: skip
    span = location.span
    return Diagnostic(
        location.path, span.start, span.end, severity, code, message, hint=hint,
        related=tuple(related),
    )  # fmt: skip


def _related(location: Location | None, message: str) -> Related:
    assert location is not None
    span = location.span
    return Related(location.path, span.start, span.end, message)


# --- per-file diagnostics ------------------------------------------------------


def file_diagnostics(source: SourceFile) -> list[Diagnostic]:
    """The file's own diagnostics in its project's dialect: in the module's,
    nothing when it loaded, otherwise why not; in the whole language, its
    syntax errors and warnings (from the core's diagnostic engine)."""
    dialect = source.dialect
    if source.module_loaded and dialect == "module":
        return []
    # The start of the file, without building the file's line index (a
    # clean file of millions of lines must not pay for one).
    start = Position(1, 1, 0)
    if not source.readable and not source.from_disk:
        # A text handed in (an editor buffer) that cannot be encoded as UTF-8.
        return [Diagnostic(source.path, start, start, Severity.ERROR, "E002",
                           "the text is not valid UTF-8 (it holds lone surrogates)")]
    if hasattr(_native, "diagnose"):
        from kelvane_tools.check import check_file, check_text, converted

        if not source.readable:
            if source._unread is not None:
                # The reason the load met: the file is not read again.
                return converted(source._unread, None, source.path)
            return check_file(source.path, dialect=dialect)
        if source.model is not None:
            # What the load kept (the front end's problems, the module's
            # verdict): the text is not parsed again. The line index only
            # when there is something to place.
            native = source.model.diagnostics(dialect == "module")
            return converted(native, source.lines, source.path) if native else []
        # The checks of the whole language run over the project (franca_checks).
        found = check_text(source.text, source.path, dialect=dialect, checks=False)
        if found or dialect == "franca":
            return found
    # Without the diagnostic engine: one error for the whole file.
    code, message = ("E100", "the file does not load") if source.readable else (
        "E001", "the file cannot be read")  # fmt: skip
    return [Diagnostic(source.path, start, start, Severity.ERROR, code, message)]


# --- project checks ------------------------------------------------------------


def _relative_path(source: SourceFile, target: SourceFile) -> str:
    return os.path.relpath(target.key, os.path.dirname(source.key)).replace(os.sep, "/")


def reference_checks(project: Project, source: SourceFile) -> list[Diagnostic]:
    """E201, E202, E206 and W201 for the references of one file. Works on the
    native rows, so that a file's declaration objects are not built for it."""
    out: list[Diagnostic] = []
    number = source.number
    index = project.index
    unresolved: dict[int, list[tuple[Location, str]]] = {}  # by container
    for ref, status, file, decl, _not_imported, start, end, text, container in index.problems(
        number
    ):
        location = source.location(start, end)
        if status == _UNRESOLVED:
            unresolved.setdefault(container if container >= 0 else -1, []).append((location, text))
        elif status == _KEYWORD:
            hint = _KEYWORD_HINTS.get(
                text, "this construct is not accepted; it was read as a declaration of that type"
            )
            out.append(_diagnostic(
                location, Severity.ERROR, "E206", f"'{text}' is a Franca keyword, not a type name",
                hint=hint,
            ))  # fmt: skip
        elif status == _AMBIGUOUS:
            candidates = [project.declaration_of(f, d) for f, d in index.candidates(number, ref)]
            out.append(_diagnostic(
                location, Severity.ERROR, "E202",
                f"ambiguous type '{text}': {len(candidates)} declarations match",
                related=[_related(c.name_location, f"{c.kind} {c.qualified_name}")
                         for c in candidates],
                hint="write the fully qualified name",
            ))  # fmt: skip
        else:  # resolved in a file that no import names
            target = project.declaration_of(file, decl)
            relative = _relative_path(source, target.file)
            out.append(_diagnostic(
                location, Severity.WARNING, "W201",
                f"'{text}' is declared in {target.file.path}, which this file does not import",
                hint=f'add `import model "{relative}"`',
                related=[_related(target.name_location, f"{target.kind} {target.qualified_name}")],
            ))  # fmt: skip
    # Without a close name, an imported file that does not load is the likely
    # home of the type.
    broken = [
        row[3]
        for ordinal, row in enumerate(_import_rows(source))
        if (imported := project.import_target(source, ordinal)) is not None
        and (not imported.loaded or imported.syntax_errors)
    ]
    fallback = (
        f'it may be declared in "{broken[0]}", which does not load (see its own errors)'
        if broken else None
    )  # fmt: skip
    for place, group in unresolved.items():
        # The closest names in scope, by edit distance.
        suggestions = project.suggestions(source, place, [text for _location, text in group])
        for (location, text), suggestion in zip(group, suggestions):
            out.append(_diagnostic(
                location, Severity.ERROR, "E201", f"unknown type '{text}'",
                hint=f"did you mean '{suggestion}'?" if suggestion else fallback,
            ))  # fmt: skip
    return out


def _import_rows(source: SourceFile) -> list[_native.ImportRow]:
    return source.model.imports() if source.model is not None else []


def import_checks(project: Project, source: SourceFile) -> list[Diagnostic]:
    """E203 and E204 for the imports of one file."""
    out: list[Diagnostic] = []
    for ordinal, row in enumerate(_import_rows(source)):
        _decl, model, namespace, path, _start, _end, name_start, name_end, path_start, path_end = row
        target = project.import_target(source, ordinal)
        if target is None:
            roots = "".join(f", then in {root}" for root in project.import_roots)
            if classpath_path(path) is None:
                hint = f"searched relative to {os.path.dirname(source.path) or '.'}{roots}"
            elif project.import_roots:
                hint = f"a `classpath:` import is searched in the import roots: {', '.join(project.import_roots)}"
            else:
                hint = ("a `classpath:` import is searched in the import roots, and none is given "
                        "(`-I DIR`, or `importRoots` in the editor's settings)")
            out.append(_diagnostic(
                source.location(path_start, path_end), Severity.ERROR, "E203",
                f'imported file "{path}" does not exist', hint=hint,
            ))  # fmt: skip
        elif not model and namespace is not None and not _declares_namespace(
            project, target, namespace
        ):
            out.append(_diagnostic(
                source.location(name_start, name_end), Severity.ERROR, "E204",
                f"namespace '{namespace}' is not declared in \"{path}\"",
                hint=f"that file's package is '{target.package_name}'",
            ))  # fmt: skip
    return out


def _declares_namespace(project: Project, target: SourceFile, namespace: str) -> bool:
    """True when `namespace` is the file's package, a package above it, or
    one of its interfaces or type collections. A file that did not load
    declares nothing, and says so itself."""
    if not target.loaded:
        return True
    package = target.package_name or ""
    if package == namespace or package.startswith(namespace + "."):
        return True
    return any(f == target.number for f, _d in project.index.find(namespace))


def duplicate_checks(project: Project, sources: Sequence[SourceFile]) -> list[Diagnostic]:
    """E205: each later declaration of a fully qualified name declared in
    two or more files, pointing at the first."""
    if len(sources) == 1 and len(sources[0].data) <= _OWN_NAMES_UP_TO:
        # One file (an editor's change): only its own names are looked up,
        # not every name of the project.
        groups = _duplicates_of(project, sources[0])
    else:
        groups = project.index.duplicates()
    wanted = {id(source) for source in sources}
    out: list[Diagnostic] = []
    for group in groups:
        decls = [project.declaration_of(f, d) for f, d in group]
        first = decls[0]
        for decl in decls[1:]:
            if id(decl.file) not in wanted or decl.file is first.file:
                continue
            out.append(_diagnostic(
                decl.name_location or decl.location, Severity.ERROR, "E205",
                f"'{decl.qualified_name}' is also declared in {first.file.path}",
                related=[_related(first.name_location, "first declared here")],
            ))  # fmt: skip
    return out


# Up to this size a file's names are read from its model's rows for E205;
# the rows of a larger file take more memory at once (some 75 MB for 10 MB
# of text) than the native table's scan of every name takes time.
_OWN_NAMES_UP_TO = 1 << 20


def _duplicates_of(project: Project, source: SourceFile) -> list[list[tuple[int, int]]]:
    """The groups of `index.duplicates()` that hold a container or type of
    `source` declared first in another file (each group as far as E205 needs
    it: the first declaration, then those of `source`)."""
    number = source.number
    if not source.loaded:
        return []
    find = project.index.find
    files = project.files
    package = source.package_name
    groups: dict[tuple[int, int], list[tuple[int, int]]] = {}
    for decl, (qualified, is_container) in project.named_in(source).entries.items():
        found = find(qualified)
        if len(found) < 2 or found[0][0] == number:
            continue
        # `find` also answers a container `a.b.C.T` for a type `a.b.C.T`
        # (package a.b, container C): only declarations of the same kind of
        # name in the same package are the same name.
        same = [
            (f, d) for f, d in found
            if (entry := project.named_in(files[f]).entries.get(d)) is not None
            and entry[1] == is_container and files[f].package_name == package
        ]  # fmt: skip
        if len(same) < 2 or same[0][0] == number:
            continue
        groups.setdefault(same[0], [same[0]]).append((number, decl))
    return list(groups.values())


def unused_import_checks(project: Project, sources: Sequence[SourceFile]) -> list[Diagnostic]:
    """W202: imports whose file no reference of the importing file uses (an
    import with an E204 error is left to that error)."""
    wanted = {source.number for source in sources}
    only = next(iter(wanted)) if len(wanted) == 1 else -1
    out: list[Diagnostic] = []
    for file, decl in project.index.unused_imports(only):
        if file not in wanted:
            continue
        source = project.file_at(file)
        for ordinal, row in enumerate(_import_rows(source)):
            if row[0] != decl:
                continue
            _decl, model, namespace, path, start, end = row[:6]
            target = project.import_target(source, ordinal)
            if target is not None and not model and namespace is not None and (
                not _declares_namespace(project, target, namespace)
            ):
                continue
            out.append(_diagnostic(
                source.location(start, end), Severity.WARNING, "W202",
                f'import of "{path}" is not used',
                hint="no type reference of this file names a declaration of that file",
            ))  # fmt: skip
    return out


def franca_checks(project: Project, source: SourceFile) -> list[Diagnostic]:
    """The findings of the checks of the whole language in one file (E3xx,
    W3xx; none in the module's dialect), with their related places in any
    file of the project."""
    def place(file: int) -> tuple[str | None, LineIndex | None]:
        other = project.file_at(file)
        return other.path, other.lines if other.readable else None

    return findings_to_diagnostics(project.findings(source), place)


def project_diagnostics(
    project: Project, sources: Sequence[SourceFile], *, select: Sequence[str] = (),
    ignore: Sequence[str] = (), file_diagnostics: bool = True,
) -> list[Diagnostic]:  # fmt: skip
    """Each file's own diagnostics (unless not `file_diagnostics`) and the
    project checks, filtered and in file order, then by position."""
    out: list[Diagnostic] = []
    for source in sources:
        if file_diagnostics:
            out.extend(source.diagnostics())
        if source.loaded:
            out.extend(import_checks(project, source))
            out.extend(reference_checks(project, source))
            out.extend(franca_checks(project, source))
    out.extend(duplicate_checks(project, sources))
    out.extend(unused_import_checks(project, sources))
    order = {source.path: i for i, source in enumerate(sources)}
    if file_diagnostics:
        out = without_repeats(out)
    out = [d for d in out if selected(d.code, select, ignore)]
    out.sort(key=lambda d: (order.get(d.path or "", len(order)), d.start.offset, d.code))
    return out


# --- `kelvane check` --------------------------------------------------------------


def _codes(text: str) -> list[str]:
    return [code.strip() for code in text.split(",") if code.strip()]


def add_check_options(parser: argparse.ArgumentParser) -> None:
    """The options of `kelvane check` for the project checks."""
    parser.add_argument(
        "--select", action="append", type=_codes, default=[], metavar="CODES",
        help="report only these codes or code prefixes (comma-separated, repeatable), e.g. E2,W201",
    )  # fmt: skip
    parser.add_argument(
        "--ignore", action="append", type=_codes, default=[], metavar="CODES",
        help="do not report these codes or code prefixes (comma-separated, repeatable)",
    )  # fmt: skip
    parser.add_argument(
        "-I", "--import-root", action="append", default=[], metavar="DIR", dest="import_roots",
        help="search imported files here after the importing file's directory (repeatable)",
    )  # fmt: skip
    parser.add_argument(
        "--dialect", choices=DIALECTS, default="franca",
        help="the language to check against: the whole Franca IDL language (default), or "
        "exactly the subset that the module kelvane reads",
    )  # fmt: skip
    parser.add_argument(
        "--warnings-as-errors", action="store_true",
        help="count warnings (W codes) as errors in the exit status",
    )  # fmt: skip


def apply_project_checks(run: CheckRun, args: argparse.Namespace, project: Project | None) -> None:
    """Adds the project checks to the files of a `kelvane check` run (whose
    files `project` loaded, see cli.check_paths), then filters every
    diagnostic by --select/--ignore and, with --warnings-as-errors, makes
    warnings errors."""
    select = [code for group in args.select for code in group]
    ignore = [code for group in args.ignore for code in group]
    if project is not None:
        by_key = {normalize_path(checked.path): checked for checked in run.files}
        for diagnostic in project.diagnostics(file_diagnostics=False):
            checked = by_key.get(normalize_path(diagnostic.path or ""))
            if checked is None:
                continue
            checked.diagnostics.append(diagnostic)
            if checked.text is None:
                source = project.file(checked.path)
                if source is not None and source.readable:
                    checked.text = source.text
        for checked in run.files:
            checked.diagnostics = without_repeats(checked.diagnostics)
            checked.diagnostics.sort(key=lambda d: (d.start.offset, d.code))
    for checked in run.entries():
        kept = [d for d in checked.diagnostics if selected(d.code, select, ignore)]
        if args.warnings_as_errors:
            kept = [
                dataclasses.replace(d, severity=Severity.ERROR)
                if d.severity is Severity.WARNING else d
                for d in kept
            ]  # fmt: skip
        checked.diagnostics = kept
