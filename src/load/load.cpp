#include "load/load.h"

#include <utility>

#include "collect/fidl_file.h"
#include "collect/read_file.h"
#include "parser/parse.h"

namespace kelvane {

namespace {

// Source text to model: the step every load ends in. `parse_failed(text,
// failure)` makes the error of a text that does not parse.
//
// This is the place for a faster reader that builds the model of common
// files without the parse tree: try it on `text` first and fall back to
// parse + collect for whatever it does not take, so that results and errors
// stay those of parse + collect.
template <class ParseFailed>
Result<FidlFile> model_of(std::string text, ParseFailed&& parse_failed) {
  Result<Publisher, ParseFailure> tree = parse(text);
  if (!tree) return parse_failed(std::move(text), tree.error());
  return collect_fidl_file(std::move(text), tree.value());
}

}  // namespace

Result<FidlFile> load_text(std::string text) {
  return model_of(std::move(text), [](std::string source, const ParseFailure& failure) {
    return FidlError(errors::SourceParseFailed{std::move(source), failure});
  });
}

Result<FidlFile> load_file(std::string_view path) {
  Result<std::string> text = read_file(path);
  if (!text) return std::move(text).error();
  return model_of(std::move(text).value(), [path](std::string, const ParseFailure& failure) {
    return FidlError(errors::FileParseFailed{std::string(path), failure});
  });
}

}  // namespace kelvane
