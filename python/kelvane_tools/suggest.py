"""Suggestions for unknown type names ("did you mean ..."): the closest name in scope.

For an unresolved name, the suggestion is the visible type name with the
smallest edit distance (Levenshtein, counted in UTF-8 bytes) to it, at most a
third of the name's length away (at least 1, at most 3 edits); an undotted
name is also held against the last part of dotted names (`Zone` against
`Types.Zone`). Of equally close names the first in sorted order wins.

A workspace can see tens of thousands of names and a file can hold tens of
thousands of unknown ones, so `Names` does not hold every name against every
text. Exact matches (the usual case: a type of another container written
without its container) are dictionary look-ups. Otherwise only names of a
length within the bound are compared, and when those are many, only the ones
that can be close enough: for a bound `k` each name is cut into `k + 2`
pieces; `k` edits touch at most `k` of them, so a name within the bound keeps
two pieces unchanged, each found in the text no more than `k` places from
where it stands in the name. Looking up the text's slices at those places
finds every candidate. The distance itself takes at most `(k + 1) ** 2` steps
whatever the lengths. Answers are kept per text, and follow changes of the
set (`Names.update`) instead of starting again.

The results are those of the exhaustive search (`Index.suggest` of the native
index, which the tests hold them against).
"""

from __future__ import annotations

from collections.abc import Iterable

# The largest number of edits a suggestion may be away.
MAX_EDITS = 3


def edit_limit(text: bytes) -> int:
    """How many edits a suggestion for `text` may be away."""
    return max(1, min(MAX_EDITS, len(text) // 3))


def bounded_distance(a: bytes, b: bytes, limit: int) -> int:
    """The edit distance of `a` and `b` when it is at most `limit`, else
    `limit + 1`."""
    over = limit + 1
    la, lb = len(a), len(b)
    if la - lb > limit or lb - la > limit:
        return over
    # A common prefix or suffix does not change the distance. Both are
    # measured on the bytes as integers: the highest (lowest) differing bit
    # gives the first (last) differing byte.
    shortest = la if la < lb else lb
    if not shortest:
        return la or lb
    differ = int.from_bytes(a[:shortest], "big") ^ int.from_bytes(b[:shortest], "big")
    if not differ:
        return lb - la if lb > la else la - lb  # one is the other's start
    start = shortest - 1 - (differ.bit_length() - 1) // 8
    differ = int.from_bytes(a[la - shortest :], "big") ^ int.from_bytes(b[lb - shortest :], "big")
    end = ((differ & -differ).bit_length() - 1) // 8 if differ else shortest
    if start + end > shortest:
        end = shortest - start
    if start or end:
        a = a[start : la - end]
        b = b[start : lb - end]
        la, lb = la - start - end, lb - start - end
    if not la or not lb:
        return la or lb  # within the limit: the lengths differ by at most that
    if la == 1 and lb == 1:
        return 1
    # For each number of edits `e`, the furthest row of `a` reached on each
    # diagonal `j - i` of the edit table, followed along matching characters
    # (Ukkonen, Landau and Vishkin): at most (limit + 1) ** 2 steps, whatever
    # the lengths.
    target = lb - la
    shift = limit + 1
    unset = -2 * (la + lb) - 2
    previous = [unset] * (2 * limit + 3)
    previous[shift] = 0  # the common prefix is gone: nothing matches at 0
    for edits in range(1, over):
        row = [unset] * (2 * limit + 3)
        low = -edits if edits < la else -la
        high = edits if edits < lb else lb
        for k in range(low + shift, high + shift + 1):
            diagonal = k - shift
            i = previous[k] + 1
            other = previous[k - 1]
            if other > i:
                i = other
            other = previous[k + 1] + 1
            if other > i:
                i = other
            if i < 0:
                continue
            if i > la:
                i = la
            if i + diagonal > lb:
                i = lb - diagonal
            while i < la and i + diagonal < lb and a[i] == b[i + diagonal]:
                i += 1
            row[k] = i
        if -edits <= target <= edits and row[target + shift] >= la:
            return edits
        previous = row
    return over


class Names:
    """A set of type names to suggest from."""

    def __init__(self, names: Iterable[str]) -> None:
        # The names, and the last part of each dotted name -> the names that
        # end with it (equal texts are equal bytes: no encoding needed here).
        self._full: set[str] = set(names)
        self._last: dict[str, list[str]] = {}
        # Built when a text has no exact match: every compared string (a full
        # name, or the last part of a dotted one) with its name and whether it
        # is a last part (None once its name is gone), by length and (for
        # many strings) by piece.
        self._strings: list[tuple[bytes, str, bool] | None] | None = None
        self._numbers: dict[str, list[int]] = {}  # name -> its strings
        self._dead = 0
        self._by_length: dict[int, list[int]] = {}
        # (parts, string length, piece number) -> piece -> strings.
        self._pieces: dict[tuple[int, int, int], dict[bytes, list[int]]] = {}
        self._cut_into: set[int] = set()
        self._answers: dict[str, tuple[int, str] | None] = {}
        for name in self._full:
            dot = name.rfind(".")
            if dot >= 0:
                self._last.setdefault(name[dot + 1 :], []).append(name)

    def __len__(self) -> int:
        return len(self._full)

    def _add(self, name: str) -> None:
        if name in self._full:
            return
        self._full.add(name)
        dot = name.rfind(".")
        if dot >= 0:
            self._last.setdefault(name[dot + 1 :], []).append(name)
        if self._strings is not None:
            self._add_strings(name)

    def _remove(self, name: str) -> None:
        if name not in self._full:
            return
        self._full.remove(name)
        dot = name.rfind(".")
        if dot >= 0:
            same = self._last[name[dot + 1 :]]
            same.remove(name)
            if not same:
                del self._last[name[dot + 1 :]]
        if self._strings is not None:
            for number in self._numbers.pop(name, ()):
                self._strings[number] = None
                self._dead += 1

    def update(self, old: Iterable[str], new: Iterable[str]) -> None:
        """Goes from the names `old` (what the set holds) to `new`, keeping
        what was worked out for the names that stay."""
        before, after = set(old), set(new)
        removed, added = before - after, after - before
        for name in removed:
            self._remove(name)
        for name in added:
            self._add(name)
        if self._strings is not None and self._dead * 2 > len(self._strings):
            self._forget_strings()
        if len(added) > _REVISE_AT_MOST:
            self._answers.clear()
            return
        # Answers stay right unless their name is gone (asked again) or a
        # new name is as close or closer.
        answers: dict[str, tuple[int, str] | None] = {}
        for text, found in self._answers.items():
            if found is not None and found[1] in removed:
                continue
            answers[text] = _closer(text.encode("utf-8", "surrogatepass"), added, found)
        self._answers = answers

    def exact(self, text: str) -> list[str]:
        """The names at distance 0 from `text`."""
        found = [text] if text in self._full else []
        if "." not in text:
            found.extend(self._last.get(text, ()))
        return found

    def closest(self, text: str) -> tuple[int, str] | None:
        """The distance and name of the closest name to `text` within the
        edit limit (the first in sorted order of equally close ones), or None."""
        if text in self._answers:
            return self._answers[text]
        exact = self.exact(text)
        found = (0, min(exact)) if exact else self._nearby(text.encode("utf-8", "surrogatepass"))
        self._answers[text] = found
        return found

    def _nearby(self, data: bytes) -> tuple[int, str] | None:
        if self._strings is None:
            self._index()
        assert self._strings is not None
        undotted = b"." not in data
        limit = edit_limit(data)
        size = len(data)
        lengths = range(max(1, size - limit), size + limit + 1)
        by_length = self._by_length
        near = [number for length in lengths for number in by_length.get(length, ())]
        if len(near) > _SCAN_AT_MOST:
            near = self._sharing_pieces(data, limit, lengths)
        best: tuple[int, str] | None = None
        strings = self._strings
        for candidate in near:
            entry = strings[candidate]
            if entry is None:
                continue
            string, name, last = entry
            if last and not undotted:
                continue
            bound = limit if best is None else best[0]
            distance = bounded_distance(data, string, bound)
            if distance <= bound and (best is None or (distance, name) < best):
                best = (distance, name)
        return best

    def _sharing_pieces(self, data: bytes, limit: int, lengths: range) -> list[int]:
        """The strings of `lengths` that keep two of their `limit + 2` pieces
        in `data`, where a string within `limit` edits of it must keep them,
        the likeliest first (so that the bound tightens early)."""
        parts = limit + 2
        if parts not in self._cut_into:
            self._cut(parts)
        size = len(data)
        hits: dict[int, int] = {}
        for length in lengths:
            if length < parts:
                # Too short to cut: compared whatever they hold.
                for number in self._by_length.get(length, ()):
                    hits[number] = parts
                continue
            for number, (start, end) in enumerate(_cuts(length, parts)):
                table = self._pieces.get((parts, length, number))
                if table is None:
                    continue
                width = end - start
                seen: set[int] = set()
                for at in range(max(0, start - limit), min(size - width, start + limit) + 1):
                    found = table.get(data[at : at + width])
                    if found is not None:
                        seen.update(found)
                for candidate in seen:
                    hits[candidate] = hits.get(candidate, 0) + 1
        return sorted((c for c, n in hits.items() if n >= 2), key=hits.__getitem__, reverse=True)

    def _index(self) -> None:
        self._strings = []
        for name in self._full:
            self._add_strings(name)

    def _add_strings(self, name: str) -> None:
        data = name.encode("utf-8", "surrogatepass")
        self._add_string(data, name, False)
        dot = data.rfind(b".")
        if dot >= 0:
            self._add_string(data[dot + 1 :], name, True)

    def _forget_strings(self) -> None:
        self._strings = None
        self._numbers.clear()
        self._dead = 0
        self._by_length.clear()
        self._pieces.clear()
        self._cut_into.clear()

    def _add_string(self, string: bytes, name: str, last: bool) -> None:
        assert self._strings is not None
        number = len(self._strings)
        self._strings.append((string, name, last))
        self._numbers.setdefault(name, []).append(number)
        self._by_length.setdefault(len(string), []).append(number)
        for parts in self._cut_into:
            self._cut_string(number, string, parts)

    def _cut(self, parts: int) -> None:
        """Adds every string cut into `parts` pieces to the piece tables."""
        assert self._strings is not None
        self._cut_into.add(parts)
        for number, entry in enumerate(self._strings):
            if entry is not None:
                self._cut_string(number, entry[0], parts)

    def _cut_string(self, number: int, string: bytes, parts: int) -> None:
        length = len(string)
        if length < parts:
            return
        pieces = self._pieces
        for piece, (start, end) in enumerate(_cuts(length, parts)):
            table = pieces.get((parts, length, piece))
            if table is None:
                table = pieces[(parts, length, piece)] = {}
            table.setdefault(string[start:end], []).append(number)


def _closer(data: bytes, names: Iterable[str], found: tuple[int, str] | None) -> tuple[int, str] | None:
    """`found`, or the closest of `names` to the encoded text `data` when one
    is closer (or as close and first in sorted order)."""
    limit = edit_limit(data)
    undotted = b"." not in data
    best = found
    for name in names:
        encoded = name.encode("utf-8", "surrogatepass")
        bound = limit if best is None else best[0]
        distance = bounded_distance(data, encoded, bound)
        dot = encoded.rfind(b".")
        if undotted and dot >= 0 and distance > 0:
            distance = min(distance, bounded_distance(data, encoded[dot + 1 :], bound))
        if distance <= bound and (best is None or (distance, name) < best):
            best = (distance, name)
    return best


# Answers are looked over for at most this many new names; past that they
# are worked out again.
_REVISE_AT_MOST = 16


# Up to this many strings of a close enough length are compared one by one;
# more are first narrowed down by their pieces.
_SCAN_AT_MOST = 48


def _cuts(length: int, parts: int) -> list[tuple[int, int]]:
    """(start, end) of `parts` pieces of nearly equal length covering `length`."""
    return [(i * length // parts, (i + 1) * length // parts) for i in range(parts)]


def closest(groups: Iterable[Names], text: str) -> str | None:
    """The closest name to `text` in the union of several sets, or None."""
    groups = list(groups)
    exact = [name for names in groups for name in names.exact(text)]
    if exact:
        return min(exact)
    best: tuple[int, str] | None = None
    for names in groups:
        found = names.closest(text)
        if found is not None and (best is None or found < best):
            best = found
    return best[1] if best is not None else None
