// FidlError: the one error type of reading, parsing and collecting a file.
// A tagged union of eighteen kinds; the alternative's index is the kind's
// identity (0 to 17). The payload is boxed so that Result<T> stays small on
// the hot path. Copying an error copies its payload; the texts of the records
// in a duplicate error view the source buffer the error keeps alive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "collect/records.h"
#include "common/result.h"
#include "parser/parse.h"
#include "parser/rules.h"

namespace kelvane {

// An operating-system error met while reading a file or listing a directory.
struct IoError {
  enum class Form : std::uint8_t {
    Os,      // reported by the system: rendered as Os { code, kind, message }
    Custom,  // detected by us: rendered as Error { kind, message }
  };
  Form form = Form::Os;
  int code = 0;          // errno for Form::Os
  std::string kind;      // category name, e.g. "NotFound", "InvalidData"
  std::string message;   // the system's description, or our fixed text

  static IoError from_errno(int code);
  // A file whose bytes are not UTF-8.
  static IoError invalid_data();
  // A path holding a NUL byte, rejected before anything is opened.
  static IoError nul_in_path();
  // A file that is not a regular file (FIFO, device, socket): never read.
  // Rendered as Error { kind: InvalidInput, message: "not a regular file" }.
  static IoError not_regular_file();

  // "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }" or
  // "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }".
  std::string compact() const;
  // "<description> (os error <code>)", the directory-listing form.
  std::string listing_message() const;
};

// Which list a duplicate field or parameter name was found in.
enum class FieldList : std::uint8_t { structure, in_block, out_block };

// Besides what their messages show, some payloads view the source text at
// the place of the mistake (the views of duplicate records do as well); the
// diagnostics turn them into positions. Such a view is empty when the error
// was not made from a source text.
namespace errors {
struct UnexpectedNode { Rules rule; std::string label; };
// A text that does not parse; `failure` is what the parse said (the values of
// the failure line), which the message does not show.
struct FileParseFailed { std::string path; ParseFailure failure{}; };  // path bytes
struct SourceParseFailed { std::string source; ParseFailure failure{}; };
struct FileReadFailed { IoError io; };
// `place`: the annotation of an annotation without text.
struct InternalBug { std::string text; TextView place = {}; };
struct DuplicateInterface { Interface first; Interface second; };
// `first`, `second`: the two names; `list`: the structure or block holding them.
struct DuplicateField {
  std::string name;
  TextView first = {};
  TextView second = {};
  FieldList list = FieldList::structure;
};
struct DuplicateStructure { Structure first; Structure second; };
struct DuplicateAttribute { Attribute first; Attribute second; };
struct DuplicateTypeDef { TypeDef first; TypeDef second; };
struct DuplicateVersion { Version record; };
struct DuplicateMethod { Method first; Method second; };
struct DuplicatePackage { Package record; };
struct DuplicateEnumeration { Enumeration first; Enumeration second; };
// `number`: the number in the source.
struct IntegerConversionFailed { std::string text; TextView number = {}; };
struct DuplicateEnumValue { EnumValue first; EnumValue second; };
struct DuplicateTypeCollection { TypeCollection first; TypeCollection second; };
// `keyword`: the `typeCollection` keyword of the nameless collection.
struct TypeCollectionNameMissing { std::string text; TextView keyword = {}; };
}  // namespace errors

using ErrorPayload = std::variant<
    errors::UnexpectedNode, errors::FileParseFailed, errors::SourceParseFailed,
    errors::FileReadFailed, errors::InternalBug, errors::DuplicateInterface,
    errors::DuplicateField, errors::DuplicateStructure, errors::DuplicateAttribute,
    errors::DuplicateTypeDef, errors::DuplicateVersion, errors::DuplicateMethod,
    errors::DuplicatePackage, errors::DuplicateEnumeration, errors::IntegerConversionFailed,
    errors::DuplicateEnumValue, errors::DuplicateTypeCollection,
    errors::TypeCollectionNameMissing>;

class FidlError {
 public:
  template <class Payload>
  FidlError(Payload payload)  // NOLINT: implicit so that `return errors::X{...};` works
      : payload_(std::make_unique<ErrorPayload>(std::move(payload))) {}

  FidlError(const FidlError& other)
      : payload_(std::make_unique<ErrorPayload>(*other.payload_)),
        source_(other.source_),
        store_(other.store_) {}
  FidlError& operator=(const FidlError& other) {
    if (this != &other) {
      payload_ = std::make_unique<ErrorPayload>(*other.payload_);
      source_ = other.source_;
      store_ = other.store_;
    }
    return *this;
  }
  FidlError(FidlError&&) noexcept = default;
  FidlError& operator=(FidlError&&) noexcept = default;

  // 0 to 17, in the declaration order of ErrorPayload.
  std::size_t kind() const { return payload_->index(); }
  const ErrorPayload& payload() const { return *payload_; }

  // The message text shown to the user (the text of the Python ValueError).
  std::string message() const;

  // For FileParseFailed and SourceParseFailed, how the parse failed;
  // otherwise null.
  const ParseFailure* parse_failure() const;

  // Keeps `source` and `store` alive as long as the error or a copy of it:
  // the source buffer that the texts of the payload's records view and the
  // store that holds their lists (see records.h).
  void keep_alive(SourceText source, std::shared_ptr<const RecordStore> store) {
    source_ = std::move(source);
    store_ = std::move(store);
  }
  // That text, or an empty text when none is kept.
  std::string_view source() const { return *source_; }

 private:
  std::unique_ptr<ErrorPayload> payload_;
  SourceText source_;
  std::shared_ptr<const RecordStore> store_;
};

}  // namespace kelvane
