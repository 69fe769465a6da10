"""What the language server knows: the open documents and the project models.

The workspace is one `Project` over the folders the editor opened (with the
import roots from the settings); a file opened from outside them gets a project
of its own. Open documents enter their model with their unsaved text, other
files come from disk.

A text that does not load does not replace the last version of the file that
did: the model keeps that version, so the outline, definitions and hover still
answer (offsets are mapped between the two texts), and the files that use it
are not flooded with unresolved names while someone types. Its diagnostics
come from the text itself. A file that never loaded enters the model as it is.

Nothing here knows the protocol; the server converts at the edge.
"""

from __future__ import annotations

import logging
import os
import weakref
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from urllib.parse import quote

from kelvane_tools import check_text
from kelvane_tools.diagnostics import Diagnostic, Severity
from kelvane_tools.lsp.text import Document, LineTable, OffsetMap
from kelvane_tools.project import Project, SourceFile

log = logging.getLogger("kelvane.lsp")


def key_of(path: str) -> str:
    """The name a file has in the models: absolute and normalised (symbolic
    links are not resolved, as the project model does)."""
    return os.path.normpath(os.path.abspath(path))


def untitled_key(uri: str) -> str:
    """A file name for a document that has none (an editor's unsaved buffer):
    the URI percent-encoded (every character but letters, digits and "_.-~",
    "%" included), so that two URIs never share a name."""
    return key_of(os.path.join(os.sep, "untitled:", quote(uri, safe="")))


# Directories of the system that hold no sources and never end (or block)
# when walked: a workspace folder above them is searched without them.
PSEUDO_FILESYSTEMS = ("/proc", "/sys", "/dev")
# Models kept for closed files outside the workspace (the last ones asked
# about); those of open files are kept while they are open.
CLOSED_SOLO_KEPT = 16


def walk_roots(folders: Iterable[str], skip: Sequence[str] = PSEUDO_FILESYSTEMS) -> list[str]:
    """The paths to search for a workspace's files: its folders, except that
    a folder holding one of `skip` is replaced by its entries (directories,
    and files named *.fidl) without it, down to the level of `skip`."""
    roots: list[str] = []
    pending = [key_of(folder) for folder in folders]
    while pending:
        folder = pending.pop(0)
        if folder in skip:
            continue
        inside = folder.rstrip(os.sep) + os.sep
        if not any(path.startswith(inside) for path in skip):
            roots.append(folder)
            continue
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            continue
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                pending.append(path)
            elif name.endswith(".fidl"):
                roots.append(path)
    return roots


@dataclass
class View:
    """A file as the features see it: the model that holds it, its model file
    (the last version that loaded, or a failed one) and, when the editor shows
    a different text, the map between the two."""

    project: Project
    file: SourceFile
    map: OffsetMap | None

    def to_model(self, offset: int) -> int:
        return offset if self.map is None else self.map.to_old(offset)


class Workspace:
    """The models of one configuration (folders, import roots, dialect) and
    the open documents they are checked against. The server builds a new one
    aside when the configuration changes and puts it in place when complete."""

    def __init__(
        self,
        folders: Sequence[str],
        import_roots: Sequence[str] = (),
        dialect: str = "franca",
        documents: dict[str, Document] | None = None,
    ) -> None:
        self.folders = [key_of(folder) for folder in folders]
        self.import_roots = [key_of(root) for root in import_roots]
        # The language files are checked against (see check_text).
        self.dialect = dialect
        self.documents: dict[str, Document] = documents if documents is not None else {}
        self.main: Project | None = None
        self.solo: dict[str, Project] = {}
        # Diagnostics of open texts that do not load, by key.
        self.broken: dict[str, list[Diagnostic]] = {}
        # The own diagnostics (syntax, warnings) of open texts that loaded,
        # from the check that let them into the model, with the model file
        # they belong to (weakly: a newer version replaces it), so that they
        # are not computed a second time from the same text.
        self._own: dict[str, tuple[weakref.ref[SourceFile], list[Diagnostic]]] = {}
        self._tables: dict[str, tuple[bytes, LineTable]] = {}
        # Model updates so far, and the dependents of files as of an update.
        self._updates = 0
        self._dependents: dict[str, tuple[int, set[str]]] = {}
        self._maps: dict[str, tuple[bytes, bytes, OffsetMap]] = {}
        # What a file that is neither open nor on disk is answered from.
        self._nowhere: Project | None = None

    # --- models ---------------------------------------------------------------

    def load(self, texts: dict[str, str]) -> None:
        """Builds the workspace model from disk and the open texts given, and
        puts it in place."""
        self.install(self.build(texts))

    def build(self, texts: dict[str, str]) -> Project:
        """The workspace model from disk and the open texts given (a
        snapshot: this runs in a worker thread while documents change, and
        changes nothing here)."""
        texts = {key: text for key, text in texts.items() if self.in_folders(key)}
        return Project(
            walk_roots(self.folders), texts=texts, import_roots=self.import_roots, dialect=self.dialect
        )

    def install(self, project: Project) -> None:
        """Makes `project` (from `build`) the workspace model."""
        self.main = project
        self.solo.clear()
        self.broken.clear()
        self._own.clear()
        self._updates += 1

    def take_over(
        self, documents: dict[str, Document], texts: dict[str, str], checked: Iterable[str] = ()
    ) -> list[str]:
        """Makes a workspace loaded from the open `texts` (a snapshot) the one
        of `documents` as they are now: the files opened, changed or closed
        since the snapshot, and the files `checked` meanwhile (changed on
        disk), are checked again. Returns their keys."""
        self.documents = documents
        changed = []
        again = set(checked)
        for key in sorted(set(texts) | set(documents) | again):
            document = documents.get(key)
            if document is not None and texts.get(key) == document.text and key not in again:
                continue  # the model has it as it is
            changed.append(key)
            try:
                self.check(key)
            except Exception:
                log.exception("checking %s failed", key)
        return changed

    def in_folders(self, key: str) -> bool:
        return any(key.startswith(folder.rstrip(os.sep) + os.sep) for folder in self.folders)

    def project_of(self, key: str) -> Project:
        """The model that holds a file: the workspace's for files below its
        folders or loaded by it, else one of the file's own."""
        project = self.holder(key, create=True)
        assert project is not None
        return project

    def holder(self, key: str, create: bool = False) -> Project | None:
        """Like `project_of`, but None for a file outside the workspace that
        has no model of its own yet (unless `create`)."""
        main = self.main
        if main is not None and (self.in_folders(key) or main.file(key) is not None):
            return main
        project = self.solo.pop(key, None)
        if project is not None:
            self.solo[key] = project  # the most recently used last
        elif create:
            document = self.documents.get(key)
            if document is None and not os.path.isfile(key):
                # Neither open nor on disk: nothing to keep.
                if self._nowhere is None:
                    self._nowhere = Project(import_roots=self.import_roots, dialect=self.dialect)
                return self._nowhere
            texts = {key: document.text} if document is not None else {}
            paths = [] if document is not None else [key]
            project = Project(paths, texts=texts, import_roots=self.import_roots, dialect=self.dialect)
            self.solo[key] = project
            self._forget_closed()
        return project

    def _forget_closed(self) -> None:
        """Drops the models of closed files beyond the last `CLOSED_SOLO_KEPT`."""
        closed = [key for key in self.solo if key not in self.documents]
        for key in closed[: max(0, len(closed) - CLOSED_SOLO_KEPT)]:
            del self.solo[key]

    def projects(self) -> list[Project]:
        return ([self.main] if self.main is not None else []) + list(self.solo.values())

    # --- documents ------------------------------------------------------------

    def check(self, key: str) -> set[str] | None:
        """Brings the model up to date with a file (its open text, else the
        disk). Returns None when the model did not change (only the file's
        own diagnostics may have), else the keys of the other files that
        depended on the old version (those that depend on the new one are
        `dependents(key)`, asked for after the file's own diagnostics are out)."""
        document = self.documents.get(key)
        project = self.holder(key, create=document is not None)
        if project is None:
            return None  # a closed file outside the workspace: nobody asks
        before = project.file(key)
        problems: list[Diagnostic] = []
        if document is not None:
            # The file's own diagnostics, from the one reading of the text
            # that this check makes (the model's load is the other).
            problems = check_text(document.text, before.path if before is not None else key, dialect=self.dialect, checks=False)
            if any(problem.severity is Severity.ERROR for problem in problems):
                self.broken[key] = problems
                self._own.pop(key, None)
                if before is not None and before.loaded:
                    return None  # the model keeps the last version that loaded
            else:
                self.broken.pop(key, None)
            if before is not None and before.data == document.data:
                if key not in self.broken:
                    self._own[key] = (weakref.ref(before), problems)
                return None
        else:
            self.broken.pop(key, None)
            self._own.pop(key, None)
        old = self.dependents(key)
        self._updates += 1
        source = project.update(key, document.text if document is not None else None)
        if source is None:
            if project is not self.main:  # gone from disk
                self.solo.pop(key, None)
        elif document is not None and key not in self.broken:
            self._own[key] = (weakref.ref(source), problems)
        return old

    def dependents(self, key: str) -> set[str]:
        """The other files whose diagnostics depend on the file `key`.
        Remembered until the next update of any file, so that a file being
        typed in costs one look-up per change, not two."""
        cached = self._dependents.get(key)
        if cached is not None and cached[0] == self._updates:
            return cached[1]
        project = self.holder(key)
        found = {other.key for other in project.dependents(key)} - {key} if project is not None else set()
        self._dependents[key] = (self._updates, found)
        return found

    def close(self, key: str) -> set[str]:
        """The editor closed a file: its model goes back to the disk."""
        self.documents.pop(key, None)
        self._maps.pop(key, None)
        self.broken.pop(key, None)
        self._own.pop(key, None)
        if self.main is not None and self.holder(key) is self.main:
            return {key} | (self.check(key) or set()) | self.dependents(key)
        self.solo.pop(key, None)
        return {key}

    def diagnostics(self, key: str) -> list[Diagnostic]:
        if key in self.broken:
            return self.broken[key]
        project = self.project_of(key)
        source = project.file(key)
        if source is None:
            return []
        own = self._own.get(key)
        if own is None or own[0]() is not source or not source.loaded:
            return project.diagnostics(key)
        # The file's own diagnostics from its check, then the project's checks,
        # in the order Project.diagnostics gives them.
        found = own[1] + project.diagnostics(key, file_diagnostics=False)
        found.sort(key=lambda d: (d.path != source.path, d.start.offset, d.code))
        return found

    def published_keys(self) -> list[str]:
        """Files whose diagnostics the editor is told about: the workspace's
        own files and the open ones."""
        keys = set(self.documents)
        if self.main is not None:
            keys.update(f.key for f in self.main.files if self.in_folders(f.key))
        return sorted(keys)

    def shown(self, key: str) -> bool:
        """True for a file of `published_keys`."""
        if key in self.documents:
            return True
        return self.main is not None and self.in_folders(key) and self.main.file(key) is not None

    # --- views ----------------------------------------------------------------

    def view(self, key: str) -> View | None:
        """The model of a file with the map to the editor's text, or None when
        no model has it."""
        project = self.project_of(key)
        file = project.file(key)
        if file is None:
            return None
        return View(project, file, self.map_of(file))

    def map_of(self, file: SourceFile) -> OffsetMap | None:
        """The map from a model file's text to the open text, when they differ."""
        document = self.documents.get(file.key)
        if document is None:
            return None
        old, new = file.data, document.data
        if old is new:
            return None
        cached = self._maps.get(file.key)
        if cached is not None and cached[0] is old and cached[1] is new:
            offset_map = cached[2]
        else:
            offset_map = OffsetMap(old, new)
            self._maps[file.key] = (old, new, offset_map)
        return None if offset_map.identical else offset_map

    def editor_lines(self, file: SourceFile) -> tuple[LineTable, OffsetMap | None]:
        """The line table of the text the editor has for a model file (open
        text, else the file's own) and the map into it, if any."""
        document = self.documents.get(file.key)
        if document is not None:
            return document.lines, self.map_of(file)
        return self.lines_of(file.key, file.data), None

    def lines_of(self, key: str, data: bytes) -> LineTable:
        """A line table for a text, kept for the files asked about most recently."""
        cached = self._tables.get(key)
        if cached is not None and cached[0] is data:
            return cached[1]
        table = LineTable(data)
        self._tables[key] = (data, table)
        if len(self._tables) > 64:
            del self._tables[next(iter(self._tables))]
        return table

    def files(self) -> Iterable[SourceFile]:
        for project in self.projects():
            yield from project.files
