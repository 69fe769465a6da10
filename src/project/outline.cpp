// Loading a text into its outline: the whole-language front end reads it
// (syntax_outline.cpp), and the module's load pipeline, run on the same
// buffer, says whether the module would load it.
#include "project/outline.h"

#include <memory>
#include <utility>

#include "diagnose/collection_error.h"
#include "load/load.h"

namespace kelvane::project {

ModuleVerdict module_verdict(const SourceText& text) {
  ModuleVerdict out;
  // The records are not kept: the tools load them again, from the same
  // text, only when asked (kelvane_tools' SourceFile.record).
  const Result<FidlFile> file = load_text(text);
  if (file) {
    out.accepted = true;
  } else if (file.error().parse_failure() != nullptr) {
    out.parse_failed = true;
  } else {
    out.collection = diagnose::collection_error(file.error());
  }
  return out;
}

std::shared_ptr<const Outline> load_outline(std::string text, std::string* rejected,
                                            bool whole_language) {
  // The front end's offsets are 32-bit.
  if (text.size() >= 0xFFFFFFFFu) {
    if (rejected != nullptr) *rejected = std::move(text);
    return nullptr;
  }
  const SourceText source(std::make_shared<const std::string>(std::move(text)));
  std::optional<ModuleVerdict> verdict;
  if (!whole_language) {
    verdict = module_verdict(source);
    if (!verdict->accepted) {
      if (rejected != nullptr) rejected->assign(*source);
      return nullptr;
    }
  }
  auto out = std::make_shared<Outline>(build_syntax_outline(source));
  out->module = std::move(verdict);
  return out;
}

}  // namespace kelvane::project
