// The checks of the whole Franca language over a resolved project: what the
// language's reference validator rejects or warns about beyond syntax and
// name resolution. Each family of checks lives in its own file of this
// folder; run_checks calls them all. Used by the native part of the tools
// (kelvane_tools._native.franca_checks), the project fuzz target and the
// project benchmark. No Python, no exceptions (std::bad_alloc aside).
#pragma once

#include "check/finding.h"
#include "project/resolve.h"

namespace kelvane::check {

// Appends the findings of every family over `index` to `out`, family by
// family, each in file order. Files that did not load are skipped.
void run_checks(const project::ProjectIndex& index, Findings& out);

// The families (one source file each).
// structure.cpp: names, enumerations, structs and unions, methods and
// broadcasts, cycles, visibility (E301-E329, W301-W329).
void check_structure(const project::ProjectIndex& index, Findings& out);
// values.cpp: the values of constants and enumerators against their types,
// operators, names in values (E330-E349, W330-W349).
void check_values(const project::ProjectIndex& index, Findings& out);
// contracts.cpp: guards, assignments, triggers, states, coverage,
// overlapping guards, contract placement (E350-E369, W350-W369).
void check_contracts(const project::ProjectIndex& index, Findings& out);

}  // namespace kelvane::check
