// The checks of the whole Franca language over a resolved project: what the
// language's reference validator rejects or warns about beyond syntax and
// name resolution. Each family of checks lives in its own file of this
// folder; run_checks calls them all. Used by the native part of the tools
// (kelvane_tools._native.franca_checks), the project fuzz target and the
// project benchmark. No Python, no exceptions (std::bad_alloc aside).
#pragma once

#include <vector>

#include "check/finding.h"
#include "project/resolve.h"

namespace kelvane::check {

// Which files' findings a run reports (by file number; files past its end
// are not reported). Null: every file.
using FileSet = std::vector<bool>;

// Appends the findings of every family over `index` to `out`, family by
// family, each in file order. Files that did not load are skipped. With
// `only`, the findings of those files alone: the families still read the
// whole project, but skip the per-file work of the other files, so that the
// language server checks the files an edit can affect, not every file.
void run_checks(const project::ProjectIndex& index, Findings& out, const FileSet* only = nullptr);

// Whether `only` (null: every file) holds file `f`.
inline bool wanted(const FileSet* only, std::uint32_t f) {
  return only == nullptr || (f < only->size() && (*only)[f]);
}

// The families (one source file each).
// structure.cpp: names, enumerations, structs and unions, methods and
// broadcasts, cycles, visibility (E301-E329, W301-W329).
void check_structure(const project::ProjectIndex& index, Findings& out, const FileSet* only);
// values.cpp: the values of constants and enumerators against their types,
// operators, names in values (E330-E349, W330-W349).
void check_values(const project::ProjectIndex& index, Findings& out, const FileSet* only);
// contracts.cpp: guards, assignments, triggers, states, coverage,
// overlapping guards, contract placement (E350-E369, W350-W369).
void check_contracts(const project::ProjectIndex& index, Findings& out, const FileSet* only);

}  // namespace kelvane::check
