// The codes of the structural checks (structure.cpp, structure_cycles.cpp),
// one per kind of problem, and the cycle checks' entry point.
#pragma once

#include <string_view>

#include "check/checks.h"
#include "check/finding.h"
#include "check/view.h"

namespace kelvane::check {

// Errors.
inline constexpr std::string_view kDuplicateName = "E301";  // two containers of one file, or two
                                                            // types/constants/attributes of one
                                                            // container, share a name
inline constexpr std::string_view kImportClash = "E302";     // a name also brought in by `import N.*`
inline constexpr std::string_view kAnonymousTwice = "E303";  // a package's second anonymous type collection
inline constexpr std::string_view kEmptyEnumeration = "E304";    // no own nor inherited enumerators
inline constexpr std::string_view kEnumeratorRepeated = "E305";  // repeats its own or a base's
inline constexpr std::string_view kNoFields = "E306";        // a non-polymorphic struct or a union
inline constexpr std::string_view kFieldRepeated = "E307";   // repeats its own or a base's
inline constexpr std::string_view kUnionSameType = "E308";   // two union fields of one type
inline constexpr std::string_view kArgumentTwice = "E309";   // in both blocks, or twice in one
inline constexpr std::string_view kSelectorTwice = "E310";   // two overloads with one selector
inline constexpr std::string_view kExtendsLoop = "E311";     // inheritance that loops
inline constexpr std::string_view kContainsItself = "E312";  // containment that loops
inline constexpr std::string_view kNotVisible = "E313";      // an interface's type used outside it
// Warnings.
inline constexpr std::string_view kOverloadWithoutSelector = "W301";
inline constexpr std::string_view kUselessSelector = "W302";         // nothing overloaded
inline constexpr std::string_view kPublicInTypeCollection = "W303";  // `public` means nothing there

// E311 and E312 over the whole project.
void check_cycles(const View& v, Findings& out, const FileSet* only);

}  // namespace kelvane::check
