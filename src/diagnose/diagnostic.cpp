/*
 * Maps each diagnostic code to its stable text, and decides whether a code is a warning from the
 * first letter of that text, so the two can never disagree.
 */
#include "diagnose/diagnostic.h"

namespace kelvane::diagnose {

std::string_view code_text(Code code) {
  switch (code) {
    case Code::kUnreadable:
      return "E001";
    case Code::kNotUtf8:
      return "E002";
    case Code::kSyntax:
      return "E100";
    case Code::kDuplicateInterface:
      return "E101";
    case Code::kDuplicateTypeCollection:
      return "E102";
    case Code::kDuplicateAttribute:
      return "E103";
    case Code::kDuplicateMethod:
      return "E104";
    case Code::kDuplicateStructure:
      return "E105";
    case Code::kDuplicateEnumeration:
      return "E106";
    case Code::kDuplicateTypeDef:
      return "E107";
    case Code::kDuplicateEnumerator:
      return "E108";
    case Code::kDuplicateField:
      return "E109";
    case Code::kDuplicateParameter:
      return "E110";
    case Code::kBadNumber:
      return "E120";
    case Code::kNamelessTypeCollection:
      return "E121";
    case Code::kEmptyAnnotation:
      return "E122";
    case Code::kKeywordAsName:
      return "W101";
    case Code::kArrayTypedef:
      return "W102";
    case Code::kArrayTypeRef:
      return "W103";
    case Code::kGluedKeyword:
      return "W104";
  }
  // Reached only for a value outside the listed enumerators; "E000" starts with 'E', so is_warning
  // treats it as an error.
  return "E000";
}

// Only W101 to W104 start with 'W', so exactly the four Franca-reading codes count as warnings.
bool is_warning(Code code) { return code_text(code).front() == 'W'; }

}  // namespace kelvane::diagnose
