// The diagnostics of a text in the whole language: the whole-language front
// end's problems, then the module's collection errors that Franca shares.
#include <algorithm>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "diagnose/diagnose.h"
#include "syntax/syntax_tree.h"

namespace kelvane::diagnose {
namespace {

Code code_of(syntax::ProblemKind kind) {
  switch (kind) {
    case syntax::ProblemKind::KeywordAsName:
      return Code::kKeywordAsName;
    case syntax::ProblemKind::ArrayTypedef:
      return Code::kArrayTypedef;
    case syntax::ProblemKind::ArrayTypeRef:
      return Code::kArrayTypeRef;
    case syntax::ProblemKind::GluedKeyword:
      return Code::kGluedKeyword;
    case syntax::ProblemKind::Expected:
    case syntax::ProblemKind::UnknownCharacter:
    case syntax::ProblemKind::TooDeep:
    case syntax::ProblemKind::Misplaced:
      break;
  }
  return Code::kSyntax;
}

// The module's collection errors that are errors in Franca as well.
bool holds_in_franca(Code code) {
  return code >= Code::kDuplicateInterface && code <= Code::kDuplicateParameter;
}

}  // namespace

std::vector<Diagnostic> franca_diagnostics(const std::vector<syntax::Problem>& problems,
                                           const Diagnostic* collection) {
  std::vector<Diagnostic> out;
  out.reserve(problems.size() + 1);
  for (const syntax::Problem& p : problems) {
    Diagnostic d;
    d.code = code_of(p.kind);
    d.start = p.start;
    d.end = p.end;
    d.message = p.message;
    d.expected.assign(p.expected.begin(), p.expected.end());
    d.found = p.found;
    if (!p.hint.empty()) d.hint = p.hint;
    out.push_back(std::move(d));
  }
  if (collection != nullptr && holds_in_franca(collection->code)) out.push_back(*collection);
  std::stable_sort(out.begin(), out.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.start < b.start; });
  return out;
}

std::vector<Diagnostic> diagnose_text(std::string_view text, Dialect dialect) {
  if (dialect == Dialect::kModule) return diagnose_text(text);
  if (text.size() >= 0xFFFFFFFFu || !is_valid_utf8(text)) {
    // Too large or not UTF-8: the module's own diagnostic says which.
    return diagnose_text(text);
  }
  const syntax::SyntaxTree tree = syntax::parse_syntax(text);
  std::optional<Diagnostic> collection;
  if (!tree.has_errors()) {
    std::vector<Diagnostic> module = diagnose_text(text);
    if (!module.empty()) collection = std::move(module.front());
  }
  return franca_diagnostics(tree.problems, collection ? &*collection : nullptr);
}

}  // namespace kelvane::diagnose
