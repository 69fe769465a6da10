#include "load/load.h"

#include <memory>
#include <utility>

#include "collect/fidl_file.h"
#include "collect/read_file.h"
#include "fastpath/fast_reader.h"
#include "parser/parse.h"

namespace kelvane {

namespace {

// Source text to model: the step every load ends in. The fast reader goes
// first; whatever it declines goes to parse + collect, so that every result
// it does not produce, and every error and failure line, is theirs alone.
// `parse_failed(text, failure)` makes the error of a text that does not parse.
template <class ParseFailed>
Result<FidlFile> model_of(SourceText text, ParseFailed&& parse_failed) {
  if (fast_reader_enabled()) {
    FastRead fast = read_fidl_fast(text);
    if (fast.file) return std::move(*fast.file);
  }
  Result<Publisher, ParseFailure> tree = parse(*text);
  if (!tree) return parse_failed(*text, tree.error());
  return collect_fidl_file(std::move(text), tree.value());
}

SourceText own(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace

Result<FidlFile> load_text(SourceText text) {
  return model_of(std::move(text), [](std::string_view source, const ParseFailure& failure) {
    return FidlError(errors::SourceParseFailed{std::string(source), failure});
  });
}

Result<FidlFile> load_text(std::string text) { return load_text(own(std::move(text))); }

Result<FidlFile> load_file(std::string_view path) {
  Result<std::string> text = read_file(path);
  if (!text) return std::move(text).error();
  return model_of(own(std::move(text).value()), [path](std::string_view, const ParseFailure& failure) {
    return FidlError(errors::FileParseFailed{std::string(path), failure});
  });
}

}  // namespace kelvane
