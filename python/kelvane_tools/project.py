"""The project model: the files of a project, their declarations with source
positions, and every type reference resolved across files and imports.

    project = Project(["examples/project"], import_roots=["shared"])
    setting = project.find("org.kelvane.vehicle.climate.ClimateTypes.ZoneSetting")
    for ref in project.references_to(setting):
        print(ref.location.path, ref.location.span.start.line, ref.owner.qualified_name)

Files are read, parsed and collected by the C++ core (`kelvane_tools._native`)
with the interpreter lock released, several at a time; the core also builds
the name table and resolves every reference (the rules are in resolve.py and
the README, section "Project model"). The Python objects of a file
(declarations, references) are built the first time they are asked for, from
flat rows, and keep their identity until the file is replaced.

Offsets are byte offsets into a file's UTF-8 text; `SourceFile.lines` (one
`LineIndex` per file) turns them into lines and columns, bytes or UTF-16.

A file is one file whatever path reaches it: files are told apart by device
and inode, and one reached again through another path (a link, an import
through a link to its directory) is the file already loaded, under its first
path. A project may be used from several threads: one lock keeps its changes
and the queries that read its files, imports and index consistent.
"""

from __future__ import annotations

import functools
import os
import stat
import threading
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Concatenate, Final, ParamSpec, TypeVar

from kelvane_tools import _native
from kelvane_tools.check import unlisted_directory
from kelvane_tools.check import check_dialect
from kelvane_tools.discovery import find_fidl_files
from kelvane_tools.positions import LineIndex, Span
from kelvane_tools.suggest import Names, closest
from kelvane_tools.values import Value

if TYPE_CHECKING:
    import kelvane

    from kelvane_tools.diagnostics import Diagnostic

__all__ = [
    "Annotation",
    "Declaration",
    "Import",
    "Kind",
    "Location",
    "Project",
    "Resolution",
    "Role",
    "SourceFile",
    "Status",
    "Trigger",
    "TypeReference",
]


class Kind:
    """The kinds of declaration (`Declaration.kind`)."""

    PACKAGE: Final = "package"
    IMPORT: Final = "import"
    INTERFACE: Final = "interface"
    TYPE_COLLECTION: Final = "typeCollection"
    VERSION: Final = "version"
    METHOD: Final = "method"
    IN: Final = "in"
    OUT: Final = "out"
    ATTRIBUTE: Final = "attribute"
    STRUCT: Final = "struct"
    FIELD: Final = "field"
    PARAMETER: Final = "parameter"
    ENUMERATION: Final = "enumeration"
    ENUMERATOR: Final = "enumerator"
    TYPEDEF: Final = "typedef"
    ANNOTATION: Final = "annotation"
    # Only in files the module does not load, read in the whole language:
    BROADCAST: Final = "broadcast"
    UNION: Final = "union"
    MAP: Final = "map"
    ARRAY: Final = "array"  # `array X of T`
    CONSTANT: Final = "constant"
    ERROR: Final = "error"  # a method's error: inline enumerators, or a reference
    # An interface's protocol state machine and what it holds:
    CONTRACT: Final = "contract"  # unnamed; its variables, then its states
    STATE: Final = "state"  # its transitions are its children
    TRANSITION: Final = "transition"  # `on trigger [guard] -> state`, unnamed
    VARIABLE: Final = "variable"  # a state variable of `vars`


class Role:
    """What a type reference stands for in its owner (`TypeReference.role`)."""

    TYPE: Final = "type"  # of an attribute, field, parameter, typedef or constant
    BASE: Final = "base"  # `extends` of an interface, struct, union, enumeration or error
    MANAGES: Final = "manages"  # one interface an interface manages
    KEY: Final = "key"  # a map's key type
    VALUE: Final = "value"  # a map's value type
    ELEMENT: Final = "element"  # the element type of `array X of T`
    ERROR: Final = "error"  # a method's `error X`
    EXPRESSION: Final = "expression"  # a name in the value of a constant or enumerator
    # The references of a contract, which name no type:
    TRIGGER: Final = "trigger"  # what sets a transition off: a method, broadcast or attribute
    TARGET: Final = "target"  # the state a transition goes to
    INITIAL: Final = "initial"  # a contract's initial state


class Trigger:
    """What sets a transition off (`Declaration.trigger`): a call of a
    method, its response or error, a broadcast, a client setting an
    attribute or the server updating it."""

    CALL: Final = "call"
    RESPOND: Final = "respond"
    ERROR: Final = "error"
    SIGNAL: Final = "signal"
    SET: Final = "set"
    UPDATE: Final = "update"


# By native kind number: the native part names the kinds, roles and flags.
_KINDS: Final[tuple[str, ...]] = tuple(_native.DECLARATION_KINDS)
_ROLES: Final[tuple[str, ...]] = tuple(_native.REFERENCE_ROLES)
_TRIGGERS: Final[tuple[str, ...]] = tuple(_native.TRIGGER_KINDS)
# The roles of a contract's references, which name no type.
_CONTRACT_ROLES: Final = frozenset({Role.TRIGGER, Role.TARGET, Role.INITIAL})
_FLAG_BITS: Final[dict[str, int]] = {name: 1 << bit for bit, name in enumerate(_native.DECLARATION_FLAGS)}
# The kinds whose second text is a selector, or a value expression.
_SELECTOR_KINDS: Final = frozenset({"method", "broadcast"})
_VALUE_KINDS: Final = frozenset({"enumerator", "constant"})
# The kinds whose second text is an expression as written.
_EXPRESSION_KINDS: Final = _VALUE_KINDS | {"variable"}
_TYPE_KINDS: Final = frozenset({Kind.STRUCT, Kind.ENUMERATION, Kind.TYPEDEF, Kind.UNION, Kind.MAP, Kind.ARRAY})
_CONTAINER_KINDS: Final = frozenset({Kind.INTERFACE, Kind.TYPE_COLLECTION})
# The roles of references that are never a declaration's `type`.
_NOT_A_TYPE: Final = _CONTRACT_ROLES | {Role.BASE, Role.MANAGES, Role.EXPRESSION}
# The kinds whose type may carry `[]`.
_ARRAY_KINDS: Final = frozenset({Kind.ATTRIBUTE, Kind.FIELD, Kind.PARAMETER, Kind.CONSTANT, Kind.VARIABLE})
# Declarations without a name of their own, left out of qualified names.
_UNNAMED_KINDS: Final = frozenset({Kind.VERSION, Kind.IN, Kind.OUT, Kind.ERROR, Kind.CONTRACT, Kind.TRANSITION})

# The record list of the parent that holds a declaration of each kind.
_RECORD_LISTS: Final = {
    Kind.INTERFACE: "interfaces",
    Kind.TYPE_COLLECTION: "type_collections",
    Kind.METHOD: "methods",
    Kind.ATTRIBUTE: "attributes",
    Kind.STRUCT: "structures",
    Kind.TYPEDEF: "typedefs",
    Kind.ENUMERATION: "enumerations",
    Kind.FIELD: "contents",
    Kind.ENUMERATOR: "values",
    Kind.ANNOTATION: "annotations",
}


class Status:
    """How a type reference resolved (`Resolution.status`)."""

    BASIC: Final = "basic"
    RESOLVED: Final = "resolved"
    UNRESOLVED: Final = "unresolved"
    AMBIGUOUS: Final = "ambiguous"
    KEYWORD: Final = "keyword"  # unresolved, and the name is a Franca keyword


# By native status number (the native part names them).
_STATUSES: Final[tuple[str, ...]] = tuple(_native.RESOLUTION_STATUSES)


def normalize_path(path: str | os.PathLike[str]) -> str:
    """The key of a file in a project: absolute and normalised, links kept."""
    return _normalize_paths([os.fspath(path)])[0]


def _normalize_paths(paths: Iterable[str]) -> list[str]:
    """normalize_path of each path, asking for the working directory once
    instead of once per relative path (and not at all for absolute ones)."""
    cwd: str | None = None
    keys = []
    for path in paths:
        if not os.path.isabs(path):
            if cwd is None:
                cwd = os.getcwd()
            path = os.path.join(cwd, path)
        keys.append(os.path.normpath(path))
    return keys


# --- positions ----------------------------------------------------------------


class Location:
    """A stretch of one file: byte offsets `start` (inclusive) and `end`."""

    __slots__ = ("file", "start", "end")

    def __init__(self, file: SourceFile, start: int, end: int) -> None:
        self.file = file
        self.start = start
        self.end = end

    @property
    def path(self) -> str:
        return self.file.path

    @property
    def span(self) -> Span:
        """Start and end as 1-based lines and byte columns."""
        return self.file.lines.span(self.start, self.end)

    def utf16(self) -> tuple[tuple[int, int], tuple[int, int]]:
        """Start and end as (0-based line, UTF-16 column), as editors count."""
        lines = self.file.lines
        return lines.utf16(self.start), lines.utf16(self.end)

    def contains(self, offset: int) -> bool:
        """True when `offset` lies inside, or right at the end (where a cursor
        after the last character stands)."""
        return self.start <= offset <= self.end

    @property
    def text(self) -> str:
        return self.file.data[self.start : self.end].decode("utf-8", "replace")

    def __repr__(self) -> str:
        start = self.span.start
        return f"<Location {self.path}:{start.line}:{start.column} [{self.start}, {self.end})>"


# --- declarations ---------------------------------------------------------------


class Declaration:
    """One declaration of a file. Compares and hashes by identity."""

    __slots__ = (
        "kind", "name", "parent", "_children", "file", "location", "name_location",
        "_annotations", "_type", "_index", "_list_index", "_qualified", "_record",
        "_flags", "_extra", "_held", "_trigger",
    )  # fmt: skip

    def __init__(
        self, kind: str, name: str | None, file: SourceFile, location: Location,
        name_location: Location | None, index: int, list_index: int,
    ) -> None:  # fmt: skip
        self.kind = kind
        self.name = name
        self.file = file
        self.location = location
        self.name_location = name_location
        self.parent: Declaration | None = None
        # Children, annotations and type are looked up when first asked for
        # (a file's declarations are made one by one as they are reached),
        # or all at once when the whole file's declarations are built.
        self._children: list[Declaration] | None = None
        self._annotations: list[Annotation] | None = None
        self._type: TypeReference | None | bool = False  # False: not looked up yet
        self._index = index
        self._list_index = list_index
        self._qualified: str | None | bool = False  # False: not computed yet
        self._record: Any = False
        self._flags = 0  # the native DECLARATION_FLAGS bits
        self._extra: str | None = None  # the selector, the value expression or the guard
        self._trigger: str | None = None  # a transition's trigger kind
        self._held: list[TypeReference] | None = None  # every reference it holds

    @property
    def children(self) -> list[Declaration]:
        """The declarations inside this one, in source order (annotations
        not included)."""
        if self._children is None:
            self.file._find_children(self)
        assert self._children is not None
        return self._children

    @property
    def annotations(self) -> list[Annotation]:
        """The annotations of this declaration's annotation block."""
        if self._annotations is None:
            self.file._find_children(self)
        assert self._annotations is not None
        return self._annotations

    @property
    def type(self) -> TypeReference | None:
        """The type an attribute, field, parameter, typedef, array, constant
        or error refers to (of a map: its key type); never a base or a
        managed interface."""
        if self._type is False:
            self._type = self.file._reference_of(self)
        return self._type  # type: ignore[return-value]

    # The typed model of the whole language. Each property is None, False or
    # [] for the kinds that do not have it; a file the module loads has the
    # subset's part of it (types, enumerator values) and no flags.

    @property
    def references(self) -> list[TypeReference]:
        """Every reference this declaration holds, in source order (its
        type, base, managed interfaces, key and value, ...; for a constant
        or enumerator also the names in its value, role `expression`)."""
        if self._held is None:
            self.file._build()
            if self._held is None:  # not a declaration of the file's current build
                self._held = []
        return self._held

    def _role(self, role: str) -> TypeReference | None:
        for ref in self.references:
            if ref.role == role:
                return ref
        return None

    def _flag(self, name: str) -> bool:
        return bool(self._flags & _FLAG_BITS[name])

    @property
    def is_array(self) -> bool:
        """True when the type of an attribute, field, parameter or constant
        is written with `[]`."""
        ref = self.type if self.kind in _ARRAY_KINDS else None
        return ref.is_array if ref is not None else False

    @property
    def version(self) -> Declaration | None:
        """The version declaration of an interface or type collection."""
        if self.kind not in _CONTAINER_KINDS:
            return None
        return next((child for child in self.children if child.kind == Kind.VERSION), None)

    @property
    def base(self) -> TypeReference | None:
        """What an interface, struct, union, enumeration or inline error
        `extends`."""
        return self._role(Role.BASE)

    @property
    def manages(self) -> list[TypeReference]:
        """The interfaces an interface `manages`."""
        return [ref for ref in self.references if ref.role == Role.MANAGES]

    @property
    def key_type(self) -> TypeReference | None:
        return self._role(Role.KEY)

    @property
    def value_type(self) -> TypeReference | None:
        return self._role(Role.VALUE)

    @property
    def element_type(self) -> TypeReference | None:
        """The element type of `array X of T`."""
        return self._role(Role.ELEMENT)

    @property
    def readonly(self) -> bool:
        return self._flag("readonly")

    @property
    def no_read(self) -> bool:
        return self._flag("no_read")

    @property
    def no_subscriptions(self) -> bool:
        return self._flag("no_subscriptions")

    @property
    def fire_and_forget(self) -> bool:
        return self._flag("fire_and_forget")

    @property
    def selective(self) -> bool:
        return self._flag("selective")

    @property
    def polymorphic(self) -> bool:
        return self._flag("polymorphic")

    @property
    def public(self) -> bool:
        return self._flag("public")

    @property
    def selector(self) -> str | None:
        """The selector of a method or broadcast (`method get:byId`), or the
        one a transition's trigger is written with (`on call get:byId`)."""
        if self.kind == Kind.TRANSITION:
            ref = self.triggered
            if ref is None or ":" not in ref.text:
                return None
            return ref.text.partition(":")[2].strip().lstrip("^") or None
        return self._extra if self.kind in _SELECTOR_KINDS else None

    @property
    def error(self) -> TypeReference | Declaration | None:
        """A method's error: the reference of `error X` (an enumeration), or
        the declaration of kind `error` that holds inline enumerators (its
        `base` is what it extends)."""
        if self.kind != Kind.METHOD:
            return None
        for child in self.children:
            if child.kind == Kind.ERROR:
                return child._role(Role.ERROR) or child
        return None

    @property
    def expression(self) -> str | None:
        """The value of an enumerator, constant or state variable as written
        (after `=`)."""
        return self._extra if self.kind in _EXPRESSION_KINDS else None

    # Contracts.

    @property
    def contract(self) -> Declaration | None:
        """The contract of an interface."""
        if self.kind != Kind.INTERFACE:
            return None
        return next((child for child in self.children if child.kind == Kind.CONTRACT), None)

    @property
    def variables(self) -> list[Declaration]:
        """The state variables of a contract."""
        if self.kind != Kind.CONTRACT:
            return []
        return [child for child in self.children if child.kind == Kind.VARIABLE]

    @property
    def states(self) -> list[Declaration]:
        """The states of a contract."""
        if self.kind != Kind.CONTRACT:
            return []
        return [child for child in self.children if child.kind == Kind.STATE]

    @property
    def initial(self) -> TypeReference | None:
        """A contract's `initial` state, as a reference to one of its states."""
        return self._role(Role.INITIAL) if self.kind == Kind.CONTRACT else None

    @property
    def transitions(self) -> list[Declaration]:
        """The transitions of a state."""
        if self.kind != Kind.STATE:
            return []
        return [child for child in self.children if child.kind == Kind.TRANSITION]

    @property
    def trigger(self) -> str | None:
        """What sets a transition off: a `Trigger` value (None when not
        written)."""
        return self._trigger

    @property
    def triggered(self) -> TypeReference | None:
        """The method, broadcast or attribute a transition's trigger names,
        as a reference written `name` or `name:selector`."""
        return self._role(Role.TRIGGER) if self.kind == Kind.TRANSITION else None

    @property
    def guard(self) -> str | None:
        """A transition's guard as written (inside the brackets)."""
        return self._extra if self.kind == Kind.TRANSITION else None

    @property
    def target_state(self) -> TypeReference | None:
        """The state a transition goes to, as a reference to a state."""
        return self._role(Role.TARGET) if self.kind == Kind.TRANSITION else None

    @property
    def value(self) -> Value | None:
        """The evaluated value of a constant (int, float, bool, str, list,
        dict) or enumerator (int); None when there is none (an enumerator
        without `=`) or it cannot be evaluated. The names in it (constants,
        `Enum.LITERAL`, earlier enumerators of the same enumeration) are
        followed as the project resolves them; names that loop have none."""
        if self.kind not in _VALUE_KINDS or self._extra is None:
            return None
        number = self.file.number
        if number < 0 or self.file.model is None:
            return None
        project = self.file._project
        with project._lock:
            return project.index.value(number, self._index)  # type: ignore[no-any-return]

    @property
    def qualified_name(self) -> str | None:
        """`package.Container.Name` (members go on: `pkg.Itf.method.param`,
        `pkg.Types.Enum.VALUE`); None for imports, versions, in/out blocks,
        a method's error and annotations."""
        if self._qualified is False:
            self._qualified = self._compute_qualified_name()
        return self._qualified  # type: ignore[return-value]

    def _compute_qualified_name(self) -> str | None:
        if self.kind == Kind.PACKAGE:
            return self.name
        if self.kind in _UNNAMED_KINDS or self.kind in (Kind.IMPORT, Kind.ANNOTATION):
            return None
        if self.kind == Kind.TYPE_COLLECTION and not self.name:
            return None
        parent = self.parent
        # A member of an anonymous type collection is `package.Name`.
        while parent is not None and (
            parent.kind in _UNNAMED_KINDS or (parent.kind == Kind.TYPE_COLLECTION and not parent.name)
        ):
            parent = parent.parent
        prefix = parent.qualified_name if parent is not None else self.file.package_name
        return f"{prefix}.{self.name}" if prefix else self.name

    @property
    def is_type(self) -> bool:
        """True for the declarations a type reference can name."""
        return self.kind in _TYPE_KINDS

    @property
    def container(self) -> Declaration | None:
        """The interface or type collection this declaration is in (itself
        for a container)."""
        decl: Declaration | None = self
        while decl is not None and decl.kind not in _CONTAINER_KINDS:
            decl = decl.parent
        return decl

    @property
    def description(self) -> str | None:
        """The trimmed text of the `@description` annotation, if any."""
        for annotation in self.annotations:
            if annotation.name == "description":
                return annotation.text
        return None

    @property
    def record(self) -> Any:
        """The matching object of the `kelvane` module (`FidlInterface`,
        `FidlMethod`, ...), or None for in/out blocks and for every
        declaration of a file the module does not load. Built on first use
        from the file's text, and kept."""
        if self._record is False:
            with self.file._project._lock:
                if self._record is False:
                    self._record = self._find_record()
        return self._record

    def _find_record(self) -> Any:
        root = self.file.record
        if root is None:
            return None
        kind = self.kind
        if kind == Kind.PACKAGE:
            return root.package
        if kind == Kind.IMPORT:
            assert isinstance(self, Import)
            return (root.import_models if self.model else root.namespaces)[self._list_index]
        if kind in (Kind.INTERFACE, Kind.TYPE_COLLECTION):
            return getattr(root, _RECORD_LISTS[kind])[self._list_index]
        parent = self.parent
        if parent is None or kind in (Kind.IN, Kind.OUT):
            return None
        if kind == Kind.PARAMETER:
            method = parent.parent
            if method is None:
                return None
            lists = "input_parameters" if parent.kind == Kind.IN else "output_parameters"
            return getattr(method.record, lists)[self._list_index]
        if kind == Kind.VERSION:
            return parent.record.version
        return getattr(parent.record, _RECORD_LISTS[kind])[self._list_index]

    def walk(self) -> Iterator[Declaration]:
        """This declaration and everything below it, in source order
        (annotations not included)."""
        stack = [self]
        while stack:
            decl = stack.pop()
            yield decl
            stack.extend(reversed(decl.children))

    def __repr__(self) -> str:
        name = self.qualified_name or self.name or ""
        return f"<Declaration {self.kind} {name} at {self.location!r}>"


class Annotation(Declaration):
    """One `@name: text` of an annotation block; `text` is trimmed, `raw` is
    the text as written."""

    __slots__ = ("raw",)

    def __init__(self, *args: Any, raw: str) -> None:
        super().__init__(*args)
        self.raw = raw

    @property
    def text(self) -> str:
        return self.raw.strip()


class Import(Declaration):
    """An import line: `import model "path"` or `import a.b.* from "path"`."""

    __slots__ = ("model", "namespace", "path", "path_location", "_ordinal")

    def __init__(
        self, *args: Any, model: bool, namespace: str | None, path: str, path_location: Location,
        ordinal: int,
    ) -> None:  # fmt: skip
        super().__init__(*args)
        self.model = model
        self.namespace = namespace  # a.b for `import a.b.* from ...`
        self.path = path  # as written, inside the quotes
        self.path_location = path_location
        self._ordinal = ordinal  # among the file's imports

    @property
    def target(self) -> SourceFile | None:
        """The file the import names, or None when it was not found."""
        project = self.file._project
        with project._lock:
            return project.import_target(self.file, self._ordinal)


class TypeReference:
    """The type named by an attribute, field, parameter or typedef; in the
    whole language also by an array, a map, a constant, a method's error and
    the `extends` and `manages` of a declaration, and a name in the value of
    a constant or enumerator, which names a constant or an enumerator
    (`role` says which). In a contract, references with roles of their own
    name no type: a transition's trigger (a method, broadcast or attribute,
    `name:selector`), the state it goes to, the contract's initial state."""

    __slots__ = ("text", "is_array", "location", "owner", "file", "_index", "_container", "role")

    def __init__(
        self, text: str, is_array: bool, location: Location, owner: Declaration, index: int,
        container: Declaration | None, role: str = Role.TYPE,
    ) -> None:  # fmt: skip
        self.text = text  # the dotted name, without []
        self.is_array = is_array
        self.role = role  # a Role value
        self.location = location  # the name only
        self.owner = owner
        self.file = owner.file
        self._index = index
        self._container = container

    @property
    def container(self) -> Declaration | None:
        """The interface or type collection the reference stands in."""
        return self._container

    def __repr__(self) -> str:
        return f"<TypeReference {self.text}{'[]' if self.is_array else ''} at {self.location!r}>"


@dataclass(frozen=True, slots=True, eq=False)
class Resolution:
    """What a type reference names: `status` (a `Status` value), the
    declaration (`target`, when resolved), every declaration the deciding
    rule found (`candidates`, two or more when ambiguous), the import that made
    it visible (`via`) and whether it was found in a file that no import names
    (`not_imported`)."""

    status: str
    target: Declaration | None
    candidates: tuple[Declaration, ...]
    via: Import | None
    not_imported: bool


# --- files -----------------------------------------------------------------------


class SourceFile:
    """One file of a project: its text, whether it loaded, and (built on
    first use) its declarations and type references."""

    def __init__(
        self, project: Project, path: str, key: str, data: bytes | None,
        model: _native.Model | None, from_disk: bool, imported_only: bool,
    ) -> None:  # fmt: skip
        self._project = project
        self.path = path  # as given or found
        self.key = key  # normalize_path(path)
        self._data = data
        self.model = model
        self.from_disk = from_disk  # False: the text was handed in (an editor buffer)
        self.imported_only = imported_only  # loaded only because a file imports it
        self._lines: LineIndex | None = None
        self._text: str | None = None
        self._decls: list[Declaration] | None = None
        self._refs: list[TypeReference] | None = None
        # Declarations and references made one at a time, by index, before
        # (or instead of) the whole file's: each is made once, so identity
        # holds, and the whole build takes these over.
        self._made: dict[int, Declaration] = {}
        self._made_refs: dict[int, TypeReference] = {}
        self._top: list[Declaration] | None = None  # the top level, sorted
        self._record: Any = False
        self._diagnostics: list[Diagnostic] | None = None
        # Why the file could not be read, as the load met it (native rows).
        self._unread: list[_native.NativeDiagnostic] | None = None
        # Set by the project: the file's position in it, and its (device,
        # inode) on disk when it has one.
        self._number = -1
        self._identity: tuple[int, int] | None = None
        # What tools built on the model keep about this file (the editor
        # features' position lookup): it goes with this version of the file.
        self.memo: dict[str, Any] = {}

    def forget_objects(self) -> None:
        """Drops the declaration and reference objects made so far, with the
        text and line index they were read from, so that a one-pass reader
        (`kelvane json`) holds one file's objects at a time. Objects asked
        for later are new ones: do not mix them with those made before."""
        with self._project._lock:
            self._decls = self._refs = self._top = None
            self._made, self._made_refs = {}, {}
            self.memo = {}
            self._lines = None
            self._text = None
            if self.model is not None:
                self._data = None  # the model holds the text; `data` asks it again

    @property
    def number(self) -> int:
        """The file's position in its project (what the native index counts by)."""
        return self._number

    @property
    def dialect(self) -> str:
        """The language the file is checked against (its project's)."""
        return self._project.dialect

    # Text and positions.

    @property
    def readable(self) -> bool:
        """False when the file could not be read or is not UTF-8."""
        return self._data is not None or self.model is not None

    @property
    def loaded(self) -> bool:
        """True when the file has declarations: in the "franca" dialect every
        readable file (the whole-language front end keeps the declarations
        around syntax errors, see `syntax_errors`); in the "module" dialect a
        file the module loads."""
        return self.model is not None

    @property
    def syntax_errors(self) -> bool:
        """True when the whole-language front end found a syntax error in the
        file (then its declarations are those it could read)."""
        return self.model is not None and self.model.syntax_errors

    @property
    def module_loaded(self) -> bool:
        """True when the module `kelvane` loads the file (parsed and collected
        without error); then `record` is its `kelvane.FidlFile`. In the
        "franca" dialect the module is asked on first use, from the text
        already read."""
        return self.model is not None and self.model.module_loaded

    @property
    def data(self) -> bytes:
        """The file's bytes (empty when it could not be read)."""
        if self._data is None and self.model is not None:
            self._data = self.model.source
        return self._data or b""

    @property
    def text(self) -> str:
        if self._text is None:
            self._text = self.data.decode("utf-8", "replace")
        return self._text

    @property
    def lines(self) -> LineIndex:
        if self._lines is None:
            self._lines = LineIndex(self.data)
        return self._lines

    def location(self, start: int, end: int) -> Location:
        return Location(self, start, end)

    # Declarations.

    def _build(self) -> None:
        with self._project._lock:
            if self._decls is None:
                self._build_all()

    def _build_all(self) -> None:
        decls: list[Declaration] = []
        refs: list[TypeReference] = []
        if self.model is not None:
            made = self._made
            for index, row in enumerate(self.model.declarations()):
                parent_index = row[1]
                holder = decls[parent_index] if parent_index >= 0 else None
                decl = made.get(index) or self._make(index, row, holder)
                decl._children, decl._annotations, decl._type, decl._held = [], [], None, []
                decls.append(decl)
                if holder is not None:
                    assert holder._children is not None and holder._annotations is not None
                    if isinstance(decl, Annotation):
                        holder._annotations.append(decl)
                    else:
                        holder._children.append(decl)
            for decl in decls:
                if decl._children is not None and len(decl._children) > 1:
                    decl._children.sort(key=_start_of)
            made_refs = self._made_refs
            for index, ref_row in enumerate(self.model.references()):
                ref = made_refs.get(index) or self._make_reference(index, ref_row, decls)
                owner = ref.owner
                assert owner._held is not None
                owner._held.append(ref)
                # A map's key type, as reference_of gives; never a base.
                if owner._type is None and ref.role not in _NOT_A_TYPE:
                    owner._type = ref
                refs.append(ref)
        self._decls = decls
        self._refs = refs
        self._made = {}
        self._made_refs = {}

    def _make(self, index: int, row: _native.DeclRow, holder: Declaration | None) -> Declaration:
        """The declaration of one row, inside `holder`."""
        kind_number, _parent, list_index, start, end, name_start, name_end, name, extra_start, \
            extra_end, extra, model_import = row  # fmt: skip
        kind = _KINDS[kind_number]
        location = Location(self, start, end)
        args = (kind, None, self, location, None, index, list_index)
        decl: Declaration
        if kind == Kind.ANNOTATION:
            decl = Annotation(*args, raw=extra or "")
        elif kind == Kind.IMPORT:
            # The package and the imports come first among the declarations.
            package = 1 if self.model is not None and self.model.package is not None else 0
            decl = Import(
                *args, model=model_import, namespace=None if model_import else name,
                path=extra or "", path_location=Location(self, extra_start, extra_end),
                ordinal=index - package,
            )  # fmt: skip
        else:
            decl = Declaration(*args)
            decl._flags = row.flags
            decl._extra = extra
            decl._trigger = _TRIGGERS[row.trigger] or None
        if kind not in _UNNAMED_KINDS and kind != Kind.IMPORT:
            decl.name = name
            decl.name_location = Location(self, name_start, name_end)
        elif kind == Kind.IMPORT and not model_import:
            decl.name_location = Location(self, name_start, name_end)
        decl.parent = holder
        return decl

    def _make_reference(
        self, index: int, row: _native.RefRow, decls: Sequence[Declaration] | None = None
    ) -> TypeReference:
        owner, container, start, end, text, is_array = row
        find = decls.__getitem__ if decls is not None else self.declaration
        return TypeReference(
            text, is_array, Location(self, start, end), find(owner), index,
            find(container) if container >= 0 else None, _ROLES[row.role],
        )  # fmt: skip

    def declaration(self, index: int) -> Declaration:
        """The declaration at `index` in the file's order (parents before
        children), made on first use without making the others."""
        if self._decls is not None:
            return self._decls[index]
        with self._project._lock:
            if self._decls is not None:
                return self._decls[index]
            decl = self._made.get(index)
            if decl is None:
                assert self.model is not None
                row = self.model.declaration(index)
                holder = self.declaration(row[1]) if row[1] >= 0 else None
                decl = self._made[index] = self._make(index, row, holder)
            return decl

    def reference(self, index: int) -> TypeReference:
        """The type reference at `index` (declaration order), made on first use."""
        if self._refs is not None:
            return self._refs[index]
        with self._project._lock:
            if self._refs is not None:
                return self._refs[index]
            ref = self._made_refs.get(index)
            if ref is None:
                assert self.model is not None
                row = self.model.reference(index)
                ref = self._made_refs[index] = self._make_reference(index, row)
            return ref

    def _find_children(self, decl: Declaration) -> None:
        """Sets the children and annotations of a declaration made on its
        own (a whole build sets them for every declaration)."""
        with self._project._lock:
            if decl._children is not None and decl._annotations is not None:
                return  # set meanwhile by another thread
            children: list[Declaration] = []
            annotations: list[Annotation] = []
            if self.model is not None and self._decls is None:
                for index in self.model.children(decl._index):
                    child = self.declaration(index)
                    if isinstance(child, Annotation):
                        annotations.append(child)
                    else:
                        children.append(child)
                children.sort(key=_start_of)
            decl._children, decl._annotations = children, annotations

    def _reference_of(self, decl: Declaration) -> TypeReference | None:
        if self.model is None or self._refs is not None:
            return None  # a whole build sets every declaration's type
        index = self.model.reference_of(decl._index)
        return self.reference(index) if index >= 0 else None

    def reference_at(self, offset: int) -> TypeReference | None:
        """The type reference whose span holds `offset` (its end included)."""
        if self.model is None:
            return None
        index = self.model.reference_at(offset)
        return self.reference(index) if index >= 0 else None

    def all_declarations(self) -> list[Declaration]:
        """Every declaration of the file (annotations included), parents
        before children."""
        if self._decls is None:
            self._build()
        assert self._decls is not None
        return self._decls

    @property
    def declarations(self) -> list[Declaration]:
        """The top level in source order: package, imports, interfaces and
        type collections."""
        if self._top is None:
            # The model lists the top level directly: no walk over the whole
            # file's declarations on each call (package and imports ask too).
            model = self.model
            top = [] if model is None else [self.declaration(index) for index in model.children(-1)]
            top.sort(key=_start_of)
            self._top = top
        return list(self._top)

    @property
    def package(self) -> Declaration | None:
        for decl in self.declarations:
            if decl.kind == Kind.PACKAGE:
                return decl
        return None

    @property
    def package_name(self) -> str | None:
        return self.model.package if self.model is not None else None

    @property
    def imports(self) -> list[Import]:
        return [d for d in self.declarations if isinstance(d, Import)]

    @property
    def references(self) -> list[TypeReference]:
        """Every type reference, in declaration order."""
        if self._refs is None:
            self._build()
        assert self._refs is not None
        return self._refs

    @property
    def record(self) -> kelvane.FidlFile | None:
        """The file as the `kelvane` module reads it (None when the module
        does not load it, also when the file has whole-language declarations).
        Built on first use and kept."""
        if self._record is False:
            with self._project._lock:
                if self._record is False:
                    record = None
                    if self.module_loaded:
                        import kelvane

                        # Only texts the module loaded get here, so it
                        # writes no failure line.
                        record = kelvane.FidlFile.new_from_string(self.text)
                    self._record = record
        return self._record  # type: ignore[no-any-return]

    # Lookups by position.

    def declaration_at(self, offset: int, *, by_name: bool = False) -> Declaration | None:
        """The innermost declaration (not an annotation) whose span holds
        `offset`; with `by_name`, the one whose name holds it."""
        best: Declaration | None = None
        for decl in self.all_declarations():
            if decl.kind == Kind.ANNOTATION:
                continue
            if by_name:
                if decl.name_location is not None and decl.name_location.contains(offset):
                    return decl
                continue
            if not decl.location.contains(offset):
                continue
            if best is None or decl.location.end - decl.location.start <= (
                best.location.end - best.location.start
            ):
                best = decl
        return best

    def import_at(self, offset: int) -> Import | None:
        for decl in self.imports:
            if decl.location.contains(offset):
                return decl
        return None

    def diagnostics(self) -> list[Diagnostic]:
        """This file's own diagnostics (unreadable, syntax, duplicates...),
        without the project checks."""
        if self._diagnostics is None:
            from kelvane_tools.checks import file_diagnostics

            with self._project._lock:
                if self._diagnostics is None:
                    self._diagnostics = file_diagnostics(self)
        return self._diagnostics

    def __repr__(self) -> str:
        state = "loaded" if self.loaded else "failed"
        return f"<SourceFile {self.path} {state}>"


def _start_of(decl: Declaration) -> int:
    return decl.location.start


_CONTAINER_NUMBERS: Final = frozenset(_KINDS.index(kind) for kind in _CONTAINER_KINDS)
_TYPE_NUMBERS: Final = frozenset(_KINDS.index(kind) for kind in _TYPE_KINDS)


class _Named:
    """The containers and types of one file as the native name table holds
    them, by declaration index: (qualified name, is a container). Nothing
    for a file without a package; a container is `package.Container`, a
    type `package.Container.Name`."""

    __slots__ = ("entries",)

    def __init__(self, model: _native.Model | None) -> None:
        self.entries: dict[int, tuple[str, bool]] = {}
        package = model.package if model is not None else None
        if not package:
            return
        assert model is not None
        rows = model.declarations()
        for index, row in enumerate(rows):
            kind, parent, name = row[0], row[1], row[7]
            if kind in _CONTAINER_NUMBERS:
                # An anonymous type collection has no name of its own.
                if name:
                    self.entries[index] = (f"{package}.{name}", True)
            elif kind in _TYPE_NUMBERS and parent >= 0:
                container = rows[parent][7]
                qualified = f"{package}.{container}.{name}" if container else f"{package}.{name}"
                self.entries[index] = (qualified, False)


class _Visible:
    """What suggestions for one file need from one index: the names visible
    outside any container (`names`, as listed by the index), and, asked for
    when needed, the types of the file by container name (every container
    sees its own types by their simple names)."""

    __slots__ = ("version", "listed", "names", "_own", "_own_names")

    def __init__(self, version: int, listed: list[str], names: Names) -> None:
        self.version = version
        self.listed = listed
        self.names = names
        self._own: dict[str, list[str]] | None = None
        self._own_names: dict[str, Names] = {}

    def own_names(self, project: Project, source: SourceFile, container: str) -> Names:
        if self._own is None:
            # The file's own types are among the names as `Container.Name`;
            # the name table tells them from those of other files of the
            # package.
            own: dict[str, list[str]] = {}
            package, number, find = source.package_name, source._number, project.index.find
            for name in self.listed:
                dot = name.find(".")
                if dot > 0 and dot == name.rfind(".") and any(
                    f == number for f, _d in find(f"{package}.{name}")
                ):
                    own.setdefault(name[:dot], []).append(name[dot + 1 :])
            self._own = own
        names = self._own_names.get(container)
        if names is None:
            names = self._own_names[container] = Names(self._own.get(container, ()))
        return names


# --- loading ----------------------------------------------------------------------


# (path, text or None to read it from disk)
_Job = tuple[str, "str | None"]
# (bytes or None, model or None, why the file could not be read or None)
_Loaded = tuple["bytes | None", "_native.Model | None", "list[_native.NativeDiagnostic] | None"]


def _load_text(text: str, whole_language: bool = False) -> _Loaded:
    """A text held in memory (an editor's buffer)."""
    try:
        data = text.encode("utf-8")
        return data, _native.load_text(data, whole_language), None
    except UnicodeEncodeError:  # lone surrogates: not UTF-8
        return None, None, None
    except MemoryError:
        # A file too large for the memory at hand counts as unreadable; its
        # own diagnostic (E001) says so.
        return None, None, None


# Below this many files, loading on one thread is faster than starting others.
_THREADED_FROM = 32


def load_many(
    jobs: Sequence[_Job], threads: int | None = None, whole_language: bool = False
) -> list[_Loaded]:
    """Loads every job. Files read from disk are loaded natively in one call,
    on several threads when there are enough of them (the native loader runs
    without the interpreter lock); texts in memory one by one. With
    `whole_language` every readable file gets the declarations the
    whole-language front end reads (syntax errors or not); otherwise only a
    file the module loads. A file that cannot be read comes with why."""
    workers = threads if threads is not None else min(8, os.cpu_count() or 1)
    if len(jobs) < _THREADED_FROM:
        workers = 1
    results: list[_Loaded] = [(None, None, None)] * len(jobs)
    on_disk = [i for i, (_path, text) in enumerate(jobs) if text is None]
    try:
        loaded = _native.load_files([jobs[i][0] for i in on_disk], max(1, workers), whole_language)
    except MemoryError:
        loaded = [None] * len(on_disk)
    for i, model in zip(on_disk, loaded):
        # A loaded file's text stays in its model until it is asked for.
        if model is None or isinstance(model, bytes):
            results[i] = (model, None, None)
        elif isinstance(model, list):
            results[i] = (None, None, model)
        else:
            results[i] = (None, model, None)
    for i, (_path, text) in enumerate(jobs):
        if text is not None:
            results[i] = _load_text(text, whole_language)
    return results


def _expand(
    paths: Iterable[str | os.PathLike[str]],
) -> tuple[list[str], dict[str, tuple[int, int] | None], list[tuple[str, OSError]]]:
    """Files stay, directories are searched for `.fidl` files as `kelvane
    check` searches them (natively, each directory entered once; when a
    directory cannot be listed, by the command's own walk, which says which).
    Returns the paths, the (device, inode) that the native walk saw of the
    paths it found (None: no status), and each directory that could not be
    listed with its error."""
    found: list[str] = []
    identities: dict[str, tuple[int, int] | None] = {}
    unlisted: list[tuple[str, OSError]] = []
    for entry in paths:
        path = os.fspath(entry)
        if not os.path.isdir(path):
            found.append(path)
            continue
        listed = _native.find_files(path, True)
        if listed is None:
            found.extend(
                find_fidl_files(path, lambda directory, error: unlisted.append((directory, error)))
            )
            continue
        for name, identity in listed:
            found.append(name)
            identities[name] = identity
    return found, identities, unlisted


def _identity_of(path: str) -> tuple[int, int] | None:
    """(device, inode) of the regular file at `path` (links followed), or
    None when there is none."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return (st.st_dev, st.st_ino) if stat.S_ISREG(st.st_mode) else None


def _one_or_many(paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str], what: str
                 ) -> list[str | os.PathLike[str]]:  # fmt: skip
    """`paths` as a list: a single str or path-like object is one path (not
    a string of one-character paths)."""
    if isinstance(paths, (str, os.PathLike)):
        return [paths]
    if isinstance(paths, (bytes, bytearray)):
        raise TypeError(f"{what} must be a path (str or os.PathLike) or an iterable of paths, not bytes")
    return list(paths)


_P = ParamSpec("_P")
_R = TypeVar("_R")


def _locked(method: Callable[Concatenate[Project, _P], _R]) -> Callable[Concatenate[Project, _P], _R]:
    """Runs a method of Project under the project's lock."""

    @functools.wraps(method)
    def run(self: Project, /, *args: _P.args, **kwargs: _P.kwargs) -> _R:
        with self._lock:
            return method(self, *args, **kwargs)

    return run


# --- the project --------------------------------------------------------------------

# How many files' visible names a project keeps for suggestions (the files
# being edited, and the last ones checked).
_VISIBLE_KEPT: Final = 16
# Up to this many names in scope, names without an exact match are looked
# for by the native index (`Index.suggest`, every name against the text);
# with more, by `suggest.Names`, which compares only the names that can be
# close enough.
_NATIVE_SUGGEST_UP_TO = 2000


# The scheme of an import that names a file by its place in the class path
# of Franca's reference tooling (`"classpath:/org/example/Types.fidl"`).
CLASSPATH_SCHEME = "classpath:"


def classpath_path(path: str) -> str | None:
    """The path inside the class path that an import names with
    `classpath:`, or None for an import relative to its file. Here the class
    path is the project's import roots."""
    if not path.startswith(CLASSPATH_SCHEME):
        return None
    return path[len(CLASSPATH_SCHEME) :].lstrip("/\\")


class Project:
    """The files of a project, their declarations, and every type reference
    resolved (see the module's documentation)."""

    def __init__(
        self,
        paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str] = (),
        *,
        texts: Mapping[str, str] | None = None,
        import_roots: Sequence[str | os.PathLike[str]] | str | os.PathLike[str] = (),
        threads: int | None = None,
        dialect: str = "franca",
    ) -> None:
        # The language files are checked against (see check_text): it decides
        # each file's own diagnostics.
        self.dialect = check_dialect(dialect)
        given = _one_or_many(paths, "paths")
        self.import_roots = [normalize_path(root) for root in _one_or_many(import_roots, "import_roots")]
        self._threads = threads
        # Held by every change and by the queries that read what a change
        # replaces (re-entrant: queries call each other).
        self._lock = threading.RLock()
        self._files: list[SourceFile] = []
        self._by_key: dict[str, SourceFile] = {}
        # A file is known by its first path: (device, inode) -> its key, and
        # the keys of the other paths found to reach it -> its key.
        self._identities: dict[tuple[int, int], str] = {}
        self._aliases: dict[str, str] = {}
        # Identities seen on the way (by the walk, by import look-ups) of
        # keys about to be loaded, so that loading does not ask again.
        self._seen_identities: dict[str, tuple[int, int] | None] = {}
        # Per file (same order as _files): the file index of each import, -1
        # when its file was not found.
        self._links: list[list[int]] = []
        self._index: _native.Index | None = None
        self._fqn_cache: dict[str, list[Declaration]] | None = None
        # Counts the indexes built, so that what was read from one is known
        # (without keeping the index alive).
        self._version = 0
        # What suggestions need, for the last files checked: file key -> names.
        self._visible: dict[str, _Visible] = {}
        # The containers and types of recently checked files: key -> (file, names).
        self._named: dict[str, tuple[SourceFile, _Named]] = {}
        # The findings of the checks of the whole language, by file number,
        # and the index version they were found on.
        # Per index version: the findings by file number, and the files
        # whose findings are in (the checks run for some files at a time).
        self._findings: tuple[int, dict[int, list[_native.FindingRow]], set[int]] | None = None

        jobs: list[_Job] = []
        keys: list[str] = []
        seen: set[str] = set()
        texts = dict(texts or {})
        text_keys = {normalize_path(path): path for path in texts}
        found, identities, unlisted = _expand(given)
        # Directories below the given ones that could not be listed, with
        # one E001 diagnostic each (as `kelvane check` reports them).
        self.unreadable: list[str] = [directory for directory, _error in unlisted]
        self._unlisted = [unlisted_directory(directory, error) for directory, error in unlisted]
        for path, key in zip(found, _normalize_paths(found)):
            if path in identities:
                self._seen_identities[key] = identities[path]
            if key in seen:
                continue
            seen.add(key)
            keys.append(key)
            jobs.append((path, texts[text_keys.pop(key)] if key in text_keys else None))
        for key, path in text_keys.items():
            if key not in seen:
                seen.add(key)
                keys.append(key)
                jobs.append((path, texts[path]))
        self._add(jobs, imported_only=False, keys=keys)
        self._follow_imports()
        self._reindex()

    # Building.

    def _add(
        self, jobs: Sequence[_Job], imported_only: bool, keys: Sequence[str] | None = None
    ) -> list[SourceFile]:
        """Loads and inserts the files of `jobs`; `keys` are their keys when
        the caller has them already."""
        if keys is None:
            keys = _normalize_paths([os.fspath(path) for path, _text in jobs])
        # A file reached through another path than its first is not loaded
        # again: its path becomes another name of it (a text given for it
        # replaces its text).
        planned: list[tuple[str, str | None, str, tuple[int, int] | None]] = []
        in_batch: dict[tuple[int, int], int] = {}
        for (path, text), key in zip(jobs, keys):
            if key not in self._by_key and self._aliases.get(key) in self._by_key:
                key = self._aliases[key]
                path = self._by_key[key].path
            seen = self._seen_identities
            identity = seen.pop(key) if key in seen else _identity_of(key)
            if identity is not None and key not in self._by_key:
                first = self._identities.get(identity)
                if first is not None and first in self._by_key:
                    self._aliases[key] = first
                    if text is None:
                        continue
                    key, path = first, self._by_key[first].path
                elif identity in in_batch:
                    at = in_batch[identity]
                    earlier = planned[at]
                    self._aliases[key] = earlier[2]
                    if text is not None:
                        planned[at] = (earlier[0], text, earlier[2], identity)
                    continue
                else:
                    in_batch[identity] = len(planned)
            planned.append((path, text, key, identity))
        self._seen_identities.clear()
        added = []
        batch = [(path, text) for path, text, _key, _identity in planned]
        loaded = load_many(batch, self._threads, whole_language=self.dialect == "franca")
        for (path, text, key, identity), (data, model, unread) in zip(planned, loaded):
            source = SourceFile(self, path, key, data, model, text is None, imported_only)
            source._identity = identity
            source._unread = unread
            added.append(self._insert(source))
        return added

    def _insert(self, source: SourceFile) -> SourceFile:
        old = self._by_key.get(source.key)
        if old is not None:
            source._number = old._number
            self._files[old._number] = source
            self._links[old._number] = []
            if old._identity is not None and self._identities.get(old._identity) == old.key:
                del self._identities[old._identity]
        else:
            source._number = len(self._files)
            self._files.append(source)
            self._links.append([])
        self._by_key[source.key] = source
        if source._identity is not None:
            self._identities.setdefault(source._identity, source.key)
        return source

    def _primary(self, key: str) -> str:
        """The key under which the file that `key` names is known: `key`
        itself, or the first path of the same file reached by another."""
        if key in self._by_key:
            return key
        first = self._aliases.get(key)
        if first is not None and first in self._by_key:
            return first
        identity = _identity_of(key) if self._identities else None
        if identity is not None:
            first = self._identities.get(identity)
            if first is not None and first in self._by_key:
                self._aliases[key] = first
                return first
        return key

    def _find_import(
        self, directory: str, path: str, seen: dict[tuple[str, str], str | None]
    ) -> str | None:
        """The key of the file an import names: relative to `directory` (the
        importing file's), then to each import root; files of the project
        before files on disk. `seen` remembers answers by (directory, path)
        for one linking pass."""
        known = (directory, path)
        if known in seen:
            return seen[known]
        found = None
        bases = (directory, *self.import_roots)
        inside = classpath_path(path)
        if inside is not None:
            path, bases = inside, tuple(self.import_roots)
        candidates = [os.path.normpath(os.path.join(base, path)) for base in bases]
        for key in candidates:
            if key in self._by_key:
                found = key
                break
            first = self._aliases.get(key)
            if first is not None and first in self._by_key:
                found = first
                break
        else:
            for key in candidates:
                identity = _identity_of(key)
                if identity is not None:
                    first = self._identities.get(identity)
                    if first is not None and first in self._by_key:
                        # The file already loaded, reached by another path.
                        self._aliases[key] = first
                        key = first
                    else:
                        self._seen_identities[key] = identity
                    found = key
                    break
        seen[known] = found
        return found

    def _link(
        self, source: SourceFile, seen: dict[tuple[str, str], str | None] | None = None
    ) -> list[str]:
        """Links the imports of `source`; returns the keys of imported files
        that are not in the project yet."""
        missing = []
        links = []
        if seen is None:
            seen = {}
        if source.model is not None:
            # Keys are absolute and normalised: the directory is what stands
            # before the last "/" ("/" itself for a file at the root).
            directory = source.key.rpartition("/")[0] or "/"
            for path in source.model.import_paths():
                key = self._find_import(directory, path, seen)
                target = self._by_key.get(key) if key is not None else None
                if key is not None and target is None:
                    missing.append(key)
                links.append(target._number if target is not None else -1)
        self._links[source._number] = links
        return missing

    def _follow_imports(self, sources: Iterable[SourceFile] | None = None) -> None:
        """Links the imports of `sources` (all files by default), loading
        imported files that are not in the project yet, and theirs in turn."""
        pending = list(self._files if sources is None else sources)
        while pending:
            missing: dict[str, None] = {}
            seen: dict[tuple[str, str], str | None] = {}
            for source in pending:
                for key in self._link(source, seen):
                    missing.setdefault(key, None)
            if not missing:
                break
            added = self._add([(key, None) for key in missing], imported_only=True,
                              keys=list(missing))  # fmt: skip
            # Files that named them before they were loaded link again.
            seen = {}
            for source in pending:
                if any(link < 0 for link in self._links[source._number]):
                    self._link(source, seen)
            pending = added

    def _reindex(self) -> None:
        models = [source.model for source in self._files]
        self._index = _native.build_index(models, self._links, self._threads or 0)
        self._version += 1
        self._fqn_cache = None

    @property
    def index(self) -> _native.Index:
        index = self._index
        assert index is not None
        return index

    # Changing.

    @_locked
    def update(self, path: str | os.PathLike[str], text: str | None = None) -> SourceFile | None:
        """Replaces one file's text (None: read it again from disk; a file
        that is gone from disk is removed, and None returned), adding the file
        when it is new, and resolves the project again. Objects of the
        replaced file are stale afterwards; those of other files stay."""
        key = normalize_path(path)
        if text is None and not os.path.lexists(key):
            if key in self._by_key:
                self.remove(key)
            else:
                # Another path to a file that may still be there: forgotten.
                self._aliases.pop(key, None)
            return None
        key = self._primary(key)
        old = self._by_key.get(key)
        display = old.path if old is not None else os.fspath(path)
        imported_only = old.imported_only if old is not None and text is None else False
        count = len(self._files)
        (source,) = self._add([(display, text)], imported_only=imported_only)
        if old is None:
            # A new file may be what an import of another file was missing.
            self._follow_imports(
                [source] + [s for s in self._files if any(n < 0 for n in self._links[s._number])]
            )
        else:
            self._follow_imports([source])
        if old is not None and len(self._files) == count and self._index is not None:
            # The same files, only this one's text changed: the native index
            # resolves again only what the change can affect.
            number = source._number
            self._index = _native.update_index(
                self._index, number, source.model, self._links[number]
            )
            self._version += 1
            self._fqn_cache = None
        else:
            self._reindex()
        return source

    @_locked
    def dependents(self, path: str | os.PathLike[str]) -> list[SourceFile]:
        """The files whose diagnostics a change of the file at `path` can
        change: that file, the files that import it, the files of its package
        (which may name its types as `Container.Name`) and the files with a
        reference into it. In project order. Ask before and after an update:
        references into the old text count as much as those into the new."""
        source = self.file(path)
        if source is None:
            return []
        return [self._files[n] for n in self.index.dependents(source._number)]

    @_locked
    def remove(self, path: str | os.PathLike[str]) -> None:
        """Drops a file from the project; imports of it become unresolved."""
        key = self._primary(normalize_path(path))
        old = self._by_key.pop(key, None)
        if old is None:
            return
        if old._identity is not None and self._identities.get(old._identity) == key:
            del self._identities[old._identity]
        self._aliases = {alias: first for alias, first in self._aliases.items() if first != key}
        number = old._number
        del self._files[number]
        del self._links[number]
        for i, source in enumerate(self._files):
            source._number = i
        seen: dict[tuple[str, str], str | None] = {}
        for source in self._files:
            self._link(source, seen)
        self._reindex()

    # Files.

    @property
    @_locked
    def files(self) -> list[SourceFile]:
        """Every file: the given ones in order, then those loaded for imports."""
        return list(self._files)

    @_locked
    def file(self, path: str | os.PathLike[str]) -> SourceFile | None:
        """The file at `path`, also when `path` reaches it another way than
        the path it is known by (a link to it or to its directory)."""
        return self._by_key.get(self._primary(normalize_path(path)))

    def declaration_of(self, file: int, decl: int) -> Declaration:
        """The declaration at index `decl` of the file at position `file`
        (the numbers the native index answers with)."""
        return self._files[file].declaration(decl)

    def file_at(self, number: int) -> SourceFile:
        """The file at position `number` (`SourceFile.number`)."""
        return self._files[number]

    def import_target(self, source: SourceFile, ordinal: int) -> SourceFile | None:
        """The file that the import number `ordinal` of `source` names, or
        None when it was not found."""
        number = source._number
        if number < 0 or number >= len(self._files) or self._files[number] is not source:
            return None
        links = self._links[number]
        link = links[ordinal] if ordinal < len(links) else -1
        return self._files[link] if link >= 0 else None

    # Names.

    @_locked
    def find(self, qualified_name: str) -> Declaration | None:
        """The declaration with this fully qualified name (the first file's
        when several files declare it), or None."""
        found = self.find_all(qualified_name)
        return found[0] if found else None

    @_locked
    def find_all(self, qualified_name: str) -> list[Declaration]:
        """Every declaration with this fully qualified name, in file order."""
        native = self.index.find(qualified_name)
        if native:
            return [self.declaration_of(f, d) for f, d in native]
        # Members (methods, fields, ...) are not in the native name table.
        if self._fqn_cache is None:
            cache: dict[str, list[Declaration]] = {}
            for source in self._files:
                for decl in source.all_declarations():
                    name = decl.qualified_name
                    if name is not None:
                        cache.setdefault(name, []).append(decl)
            self._fqn_cache = cache
        return list(self._fqn_cache.get(qualified_name, ()))

    def declarations(self) -> Iterator[Declaration]:
        """Every declaration of every file (annotations included), of the
        files there were when the iteration started."""
        for source in self.files:
            yield from source.all_declarations()

    def _check(self, item: TypeReference | Declaration | SourceFile) -> int:
        """The number of the file of `item`; ValueError when that file is not
        (or no longer) this project's."""
        file = item if isinstance(item, SourceFile) else item.file
        number = file._number
        if number < 0 or number >= len(self._files) or self._files[number] is not file:
            raise ValueError(f"{item!r} is not part of this project (or its file was replaced)")
        return number

    @_locked
    def resolution(self, ref: TypeReference) -> Resolution:
        number = self._check(ref)
        status, file, decl, via, not_imported = self.index.resolution(number, ref._index)
        return self._resolution(number, ref, status, file, decl, via, not_imported)

    def _resolution(
        self, number: int, ref: TypeReference, status: int, file: int, decl: int, via: int,
        not_imported: bool,
    ) -> Resolution:  # fmt: skip
        name = _STATUSES[status]
        target = self.declaration_of(file, decl) if name == Status.RESOLVED else None
        if name == Status.AMBIGUOUS:
            candidates = tuple(
                self.declaration_of(f, d) for f, d in self.index.candidates(number, ref._index)
            )
        else:
            candidates = (target,) if target is not None else ()
        via_decl = self.declaration_of(number, via) if via >= 0 else None
        return Resolution(
            name, target, candidates, via_decl if isinstance(via_decl, Import) else None,
            not_imported,
        )  # fmt: skip

    @_locked
    def resolutions(self, source: SourceFile) -> list[tuple[TypeReference, Resolution]]:
        """Every reference of a file with its resolution."""
        number = self._check(source)
        rows = self.index.resolutions(number)
        return [
            (ref, self._resolution(number, ref, *row)) for ref, row in zip(source.references, rows)
        ]

    @_locked
    def resolve(self, ref: TypeReference) -> Declaration | None:
        """The declaration `ref` names; None for a basic type, an unresolved
        or an ambiguous reference."""
        number = self._check(ref)
        status, file, decl, _via, _not_imported = self.index.resolution(number, ref._index)
        return self.declaration_of(file, decl) if _STATUSES[status] == Status.RESOLVED else None

    @_locked
    def references_to(self, decl: Declaration) -> list[TypeReference]:
        """The references that resolve to `decl`, in file order."""
        number = decl.file._number
        if number < 0 or number >= len(self._files) or self._files[number] is not decl.file:
            return []
        return [
            self._files[f].reference(r) for f, r in self.index.references_to(number, decl._index)
        ]

    @_locked
    def reference_spans(self, decl: Declaration) -> list[tuple[SourceFile, int, int, str]]:
        """Where the references that resolve to `decl` stand: (file, start,
        end, text as written), in file order. Read from the native rows, so
        that a declaration used in thousands of files makes no objects of
        theirs (see `references_to` for the objects)."""
        number = decl.file._number
        if number < 0 or number >= len(self._files) or self._files[number] is not decl.file:
            return []
        out = []
        for f, r in self.index.references_to(number, decl._index):
            source = self._files[f]
            model = source.model
            if model is not None:
                row = model.reference(r)
                out.append((source, row[2], row[3], row[4]))
        return out

    @_locked
    def visible_types(self, at: Declaration | TypeReference) -> list[str]:
        """The type names that can be written at a declaration or reference:
        basic types, the container's own types, `Container.Name` of the
        package and imported names. Sorted."""
        number = self._check(at)
        container = at.container
        if container is None:
            return self.index.visible_types(number, 0xFFFFFFFF)
        return self.index.visible_types(number, container._index)

    @_locked
    def suggestions(self, source: SourceFile, container: int, texts: Sequence[str]) -> list[str | None]:
        """For each of `texts` (unknown type names written in the container
        at declaration index `container` of `source`, or at the top level
        with -1), the closest visible type name, or None (see suggest.py)."""
        self._check(source)
        visible = self._visible_names(source)
        out: list[str | None] = []
        rest: list[int] = []  # texts without an exact match
        for text in texts:
            # An exact match is the answer: nothing is closer. (A container's
            # own type by its simple name would have resolved.)
            exact = visible.names.exact(text)
            out.append(min(exact) if exact else None)
            if not exact:
                rest.append(len(out) - 1)
        if not rest:
            return out
        if len(visible.names) <= _NATIVE_SUGGEST_UP_TO:
            # Few names: the native search holds each against every name
            # faster than the narrowing down pays off.
            found = self.index.suggest(
                source._number, container if container >= 0 else 0xFFFFFFFF, [texts[i] for i in rest]
            )
            for i, name in zip(rest, found):
                out[i] = name or None
            return out
        groups = [visible.names]
        package = source.package_name
        if container >= 0 and package:
            qualified = self.index.qualified_name(source._number, container) or ""
            if qualified.startswith(package + "."):
                groups.append(visible.own_names(self, source, qualified[len(package) + 1 :]))
        for i in rest:
            out[i] = closest(groups, texts[i])
        return out

    def named_in(self, source: SourceFile) -> _Named:
        """The containers and types of a file (read from its model's rows,
        kept for the last few files asked about)."""
        cached = self._named.pop(source.key, None)
        if cached is None or cached[0] is not source:
            cached = (source, _Named(source.model))
        self._named[source.key] = cached
        while len(self._named) > _VISIBLE_KEPT:
            del self._named[next(iter(self._named))]
        return cached[1]

    @_locked
    def findings(self, source: SourceFile) -> list[_native.FindingRow]:
        """What the checks of the whole language find in a file, as native
        rows (the "franca" dialect only; none in the module's). The checks
        run over the whole project once per version of its index."""
        if self.dialect != "franca":
            return []
        cached = self._findings
        if cached is None or cached[0] != self._version:
            cached = self._findings = (self._version, {}, set())
        _, by_file, done = cached
        number = source.number
        if number not in done:
            # The first file asked for after a change brings the files the
            # change can affect (an editor asks for those next); any other
            # file brings all the rest, so a run over every file checks twice
            # at most.
            if done:
                wanted = [n for n in range(len(self._files)) if n not in done]
            else:
                wanted = [number, *self.index.dependents(number)]
            for row in _native.franca_checks(self.index, wanted):
                by_file.setdefault(row.file, []).append(row)
            done.update(wanted)
        return by_file.get(number, [])

    def _visible_names(self, source: SourceFile) -> _Visible:
        cached = self._visible.pop(source.key, None)
        if cached is not None and cached.version == self._version:
            self._visible[source.key] = cached
            return cached
        # The names visible outside any container: every container of the
        # file sees these and its own types.
        listed = self.index.visible_types(source._number, 0xFFFFFFFF)
        if cached is None:
            names = Names(listed)
        else:
            names = cached.names
            if cached.listed != listed:
                names.update(cached.listed, listed)
        visible = _Visible(self._version, listed, names)
        self._visible[source.key] = visible
        while len(self._visible) > _VISIBLE_KEPT:
            del self._visible[next(iter(self._visible))]
        return visible

    # Positions.

    @_locked
    def declaration_at(
        self, path: str | os.PathLike[str], offset: int, *, by_name: bool = False
    ) -> Declaration | None:
        """The innermost declaration whose span (with `by_name`: whose name)
        holds the byte `offset` of the file at `path`."""
        source = self.file(path)
        return source.declaration_at(offset, by_name=by_name) if source is not None else None

    @_locked
    def reference_at(self, path: str | os.PathLike[str], offset: int) -> TypeReference | None:
        source = self.file(path)
        return source.reference_at(offset) if source is not None else None

    @_locked
    def import_at(self, path: str | os.PathLike[str], offset: int) -> Import | None:
        source = self.file(path)
        return source.import_at(offset) if source is not None else None

    # Checks.

    @_locked
    def diagnostics(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        select: Sequence[str] = (),
        ignore: Sequence[str] = (),
        include_imported: bool = False,
        file_diagnostics: bool = True,
    ) -> list[Diagnostic]:
        """The diagnostics of every given file (or of the file at `path`):
        its own (syntax, duplicates...) and the project checks, filtered by
        code or code prefix (`select`, then `ignore`, as ruff does). Files
        loaded only because something imports them are left out unless
        `include_imported`; `file_diagnostics=False` leaves out each file's
        own diagnostics (for callers that have them already). The whole
        project's list starts with an E001 for each directory that could not
        be listed (`unreadable`)."""
        from kelvane_tools.checks import project_diagnostics, selected

        unlisted: list[Diagnostic] = []
        if path is not None:
            source = self.file(path)
            sources = [source] if source is not None else []
        else:
            sources = [s for s in self._files if include_imported or not s.imported_only]
            unlisted = [d for d in self._unlisted if selected(d.code, select, ignore)]
        return unlisted + project_diagnostics(
            self, sources, select=select, ignore=ignore, file_diagnostics=file_diagnostics
        )
