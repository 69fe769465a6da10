"""Finding the files a command works on: the `.fidl` files named by or found
below its PATHs, and how what was found judges a run (exit statuses).

A directory is walked depth first in the order the operating system lists
its entries; each directory is entered once and each file taken once, under
the first path that reaches it (by device and inode), so links cannot make
the walk loop or multiply. Used by the `kelvane` commands, `kelvane graph`
and the project model (when the native walk cannot list a directory).
"""

from __future__ import annotations

import os
import stat
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field

from kelvane_tools.check import CheckedFile, unlisted_directory
from kelvane_tools.render import display_path, print_error

# Exit statuses of the commands.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


def has_fidl_extension(path: str) -> bool:
    """True when the last component of `path` ends in ".fidl" after a non-empty stem.

    The comparison is case-sensitive: "a.fidl" and ".x.fidl" match, ".fidl",
    "b.FIDL" and "c.fidl2" do not.
    """
    name = path.rsplit("/", 1)[-1]
    if name in ("", ".", ".."):
        return False
    dot = name.rfind(".")
    return dot > 0 and name[dot + 1 :] == "fidl"


def join_entry(directory: str, name: str) -> str:
    """`directory` + "/" + `name`, without doubling a trailing slash."""
    if not directory or directory.endswith("/"):
        return directory + name
    return directory + "/" + name


def _directory_key(path: str) -> tuple[int, int] | None:
    """(st_dev, st_ino) of `path` when it is a directory (links followed), else None."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISDIR(st.st_mode):
        return None
    return (st.st_dev, st.st_ino)


def _identity(path: str) -> tuple[int, int, bool] | None:
    """(st_dev, st_ino, is a directory) of `path` (links followed), or None
    when its status cannot be read."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return (st.st_dev, st.st_ino, stat.S_ISDIR(st.st_mode))


def find_fidl_files(top: str, on_error: Callable[[str, OSError], None] | None = None) -> list[str]:
    """Lists the `.fidl` files below the directory `top`, depth first.

    Entries are taken in the order the operating system lists them (no
    sorting); a subdirectory's files stand where the subdirectory stands in its
    parent's listing. Symbolic links are followed, but each directory (by
    st_dev, st_ino) is entered only once and each file listed only once, under
    the first path that reaches it: links back to an ancestor end there, and
    links to a shared directory cannot multiply the walk. Entries whose status
    cannot be read, such as dangling links, are kept as files and filtered by
    name like any other.

    A missing `top`, or one that is not a directory, yields an empty list. A
    directory that cannot be listed is passed to `on_error` with its error (or
    raises it when `on_error` is None) and contributes nothing; the walk goes on
    with its siblings.

    The walk keeps its own stack, so deep trees do not hit the interpreter's
    recursion limit.
    """
    top_key = _directory_key(top)
    if top_key is None:
        return []
    found: list[str] = []
    # Every directory entered (or tried) and every file listed, by (dev, ino).
    entered: set[tuple[int, int]] = set()
    listed: set[tuple[int, int]] = set()
    # One frame per directory on the descent path: its path and an iterator
    # over the entry names not yet visited.
    stack: list[tuple[str, Iterator[str]]] = []

    def enter(directory: str, key: tuple[int, int]) -> None:
        entered.add(key)
        try:
            names = os.listdir(directory)
        except OSError as error:
            if on_error is None:
                raise
            on_error(directory, error)
            return
        stack.append((directory, iter(names)))

    enter(top, top_key)
    while stack:
        directory, names = stack[-1]
        name = next(names, None)
        if name is None:
            stack.pop()
            continue
        path = join_entry(directory, name)
        identity = _identity(path)
        if identity is not None and identity[2]:
            if identity[:2] not in entered:
                enter(path, identity[:2])
            continue
        if not has_fidl_extension(path):
            continue
        if identity is not None:
            if identity[:2] in listed:
                continue
            listed.add(identity[:2])
        found.append(path)
    return found


@dataclass
class Discovery:
    """The files named by or found below the command-line PATHs."""

    paths: list[str] = field(default_factory=list)
    # Directories that could not be listed, each with one E001 diagnostic.
    unlisted: list[CheckedFile] = field(default_factory=list)
    # Directory PATHs below which no `.fidl` file was found.
    empty: list[str] = field(default_factory=list)


def discover(arguments: Sequence[str]) -> Discovery:
    """Expands the command-line PATHs: directories are searched, anything else is a file."""
    found = Discovery()

    def listing_failed(directory: str, error: OSError) -> None:
        found.unlisted.append(CheckedFile(directory, None, [unlisted_directory(directory, error)]))

    # A file that a walk reaches is one file whatever the path: one found
    # before (named as an argument or by an earlier walk) is not taken again.
    # Files named as arguments are all taken, as given.
    seen: set[tuple[int, int]] = set()
    directories = [_directory_key(argument) is not None for argument in arguments]
    for argument, is_directory in zip(arguments, directories):
        if not is_directory:
            if any(directories) and (identity := _identity(argument)) is not None:
                seen.add(identity[:2])
            found.paths.append(argument)
            continue
        failures = len(found.unlisted)
        paths = find_fidl_files(argument, listing_failed)
        if not paths and len(found.unlisted) == failures:
            found.empty.append(argument)
        if len(arguments) > 1:
            # One walk lists each file once; several may meet again.
            kept = []
            for path in paths:
                identity = _identity(path)
                if identity is not None:
                    if identity[:2] in seen:
                        continue
                    seen.add(identity[:2])
                kept.append(path)
            paths = kept
        found.paths.extend(paths)
    return found


def report_empty(discovery: Discovery) -> None:
    for path in discovery.empty:
        print_error(
            f"kelvane: error: {display_path(path)}: no .fidl file in this directory or below it "
            "(a directory is searched for names ending in .fidl)\n"
        )


def exit_status(discovery: Discovery, failures: int) -> int:
    if discovery.empty:
        return EXIT_USAGE
    return EXIT_FAILED if failures else EXIT_OK
