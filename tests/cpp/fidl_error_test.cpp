// FidlError messages of every kind, and the system-error forms embedded in them.
#include "collect/fidl_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "collect/render.h"
#include "record_lists.h"

namespace kelvane {
namespace {

// Drops exactly one leading newline, so a raw string can begin on the line after `R"(` and still
// match a message with no leading newline. A text that starts with no newline, or an empty one,
// comes back unchanged.
std::string golden(const char* text) {
  std::string s(text);
  if (!s.empty() && s.front() == '\n') s.erase(0, 1);
  return s;
}

// Renders any record type with `render` into a fresh string. The paired cases build their expected
// text with the same renderer, so they pin the message frame and not the record layout.
template <class R>
std::string rendered(const R& r) {
  std::string out;
  render(out, r);
  return out;
}

// Two records with the same name, as the collectors would pair them.
Interface interface_at(std::uint32_t start) {
  // Sets only the positions and the name; every other field keeps its default. For example,
  // `interface_at(30)` spans 30 to 50, so two calls with different starts differ only in their
  // positions.
  Interface i;
  i.start_position = start;
  i.end_position = start + 20;
  i.name = "I";
  return i;
}
// Positional aggregate: start, end at start + 5, no annotations, name "a", type "UInt8". The
// fields must stay in the declared order of `Attribute`.
Attribute attribute_at(std::uint32_t start) {
  return {start, start + 5, {}, "a", "UInt8"};
}
// Same shape as the attribute, plus a trailing false flag; starts 1 and 9 give two typedefs that
// differ only in position.
TypeDef typedef_at(std::uint32_t start) {
  return {start, start + 5, {}, "T", "UInt8", false};
}
Method method_at(std::uint32_t start) {
  return {start, start + 5, {}, "m", {}, {}};
}
Enumeration enumeration_at(std::uint32_t start) {
  return {start, start + 5, {}, "E", {}};
}
// An enumerator one position wide, with no value given (`std::nullopt`).
EnumValue enum_value_at(std::uint32_t start) {
  return {start, start + 1, {}, "A", std::nullopt};
}
// A type collection named "T" with no version (`std::nullopt`) and three empty member lists.
TypeCollection type_collection_at(std::uint32_t start) {
  return {start, start + 9, {}, "T", std::nullopt, {}, {}, {}};
}

// Joins the header, first label, first rendering, second label and second rendering with single
// newlines. No newline follows the last rendering. This is the frame every two-record duplicate
// message is expected to use.
std::string pair(const char* head, const char* first_label, const std::string& first,
                 const char* second_label, const std::string& second) {
  return std::string(head) + "\n" + first_label + "\n" + first + "\n" + second_label + "\n" +
         second;
}

// `name` becomes the gtest parameter name, so it must be unique and made only of letters, digits
// and underscores. `kind` is the expected `FidlError::kind()` index. `make` and `expected` are
// plain function pointers, so only captureless lambdas fit.
struct MessageCase {
  const char* name;
  std::size_t kind;
  FidlError (*make)();
  std::string (*expected)();
};

// The kinds run from 0 to 17, and several cases share a kind to test its edge inputs. Expected
// texts are exact: wording, capitalisation and final punctuation ('!' or '.') differ from kind to
// kind.
const MessageCase kMessageCases[] = {
    {"unexpected_node", 0,
     []() -> FidlError {
       // The rule is printed under its own name, followed by the quoted place where it was met.
       return errors::UnexpectedNode{Rules::annotation_block, "Interface::new"};
     },
     [] { return std::string("Unexpected Node: annotation_block in 'Interface::new'!"); }},
    {"unexpected_node_renamed_rule", 0,
     []() -> FidlError {
       // The enumerator `float_` prints as "float": the message uses the grammar's rule name, not
       // the C++ spelling.
       return errors::UnexpectedNode{Rules::float_, "TypeDef::type_ref"};
     },
     [] { return std::string("Unexpected Node: float in 'TypeDef::type_ref'!"); }},
    {"file_parse_failed_path_escapes", 1,
     []() -> FidlError { return errors::FileParseFailed{"proj/it's\xFF\n.fidl"}; },
     [] { return std::string(R"(Could not parse file: "proj/it\'s\xFF\n.fidl")"); }},
    {"source_parse_failed_multiline", 2,
     []() -> FidlError { return errors::SourceParseFailed{"package a.b\ninterface \"I\" { it's"}; },
     [] {
       // A source string is quoted with its double quotes and newlines escaped, but its apostrophe
       // left as is. The file path in the previous case also has its apostrophe escaped, and its
       // 0xFF byte written as an escape. An empty source string gives just a pair of quotes.
       return std::string(
           R"(Could not parse source string: "package a.b\ninterface \"I\" { it's")");
     }},
    {"source_parse_failed_empty", 2, []() -> FidlError { return errors::SourceParseFailed{""}; },
     [] { return std::string(R"(Could not parse source string: "")"); }},
    {"file_read_failed_not_found", 3,
     []() -> FidlError { return errors::FileReadFailed{IoError::from_errno(ENOENT)}; },
     [] {
       // A read failure embeds the compact `Os` form of the `IoError`. The expected text spells
       // out code 2 and the platform's message for ENOENT literally.
       return std::string(
           R"(Could not read file: Os { code: 2, kind: NotFound, message: "No such file or directory" })");
     }},
    {"file_read_failed_invalid_data", 3,
     []() -> FidlError { return errors::FileReadFailed{IoError::invalid_data()}; },
     [] {
       // `invalid_data` carries no OS code, so it uses the `Error` form: only a kind and a
       // message.
       return std::string(
           R"(Could not read file: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
     }},
    {"internal_bug", 4,
     []() -> FidlError { return errors::InternalBug{"Uninitialized value in Package::new"}; },
     [] {
       // The text follows a fixed prefix unquoted and unescaped, with no closing punctuation.
       return std::string(
           "This error means the program has a bug: Uninitialized value in Package::new");
     }},
    {"duplicate_interface", 5,
     []() -> FidlError {
       // Same name, starts 0 and 30, so the two renderings differ and show that they are printed
       // in the order given.
       return errors::DuplicateInterface{interface_at(0), interface_at(30)};
     },
     [] {
       // Built with `pair` and `rendered`, so only the header and the two labels are fixed here.
       return pair("The Interface: 'TODO' already exists!", "First Interface",
                   rendered(interface_at(0)), "Second Interface", rendered(interface_at(30)));
     }},
    {"duplicate_field", 6, []() -> FidlError { return errors::DuplicateField{"x'y"}; },
     [] { return std::string("The Field: 'x'y' already exists!"); }},
    {"duplicate_structure_literal", 7,
     []() -> FidlError {
       // Literal records. The second holds one field built with `list_of`, whose positional
       // members are the type "T", the name "f" and false for the array flag.
       return errors::DuplicateStructure{
           Structure{10, 20, {}, "S", {}},
           Structure{
               30, 52, {}, "S", list_of<VariableDeclaration>({{40, 50, {}, "T", "f", false}})}};
     },
     [] {
       // Spelled out in full to pin the renderer itself: four-space indents, a trailing comma
       // after every field, strings quoted, an empty list as `[]`, and nested records one level
       // deeper.
       return golden(R"(
The Struct: 'TODO' already exists.
First Struct
Structure {
    start_position: 10,
    end_position: 20,
    annotations: [],
    name: "S",
    contents: [],
}
Second Struct
Structure {
    start_position: 30,
    end_position: 52,
    annotations: [],
    name: "S",
    contents: [
        VariableDeclaration {
            start_position: 40,
            end_position: 50,
            annotations: [],
            type_n: "T",
            name: "f",
            is_array: false,
        },
    ],
})");
     }},
    {"duplicate_attribute", 8,
     []() -> FidlError {
       // Starts 1 and 9 give two attributes with the same name and type.
       return errors::DuplicateAttribute{attribute_at(1), attribute_at(9)};
     },
     [] {
       // This kind's header and labels use a lower-case "attribute" and end with '.', and each
       // must match exactly.
       return pair("The attribute: 'TODO' already exists.", "First Attribute",
                   rendered(attribute_at(1)), "Second Attribute", rendered(attribute_at(9)));
     }},
    {"duplicate_typedef", 9,
     []() -> FidlError {
       // Two typedefs differing only in position.
       return errors::DuplicateTypeDef{typedef_at(1), typedef_at(9)};
     },
     [] {
       // Lower-case "typedef" in the header and in both labels.
       return pair("The typedef: 'TODO' already exists.", "First typedef", rendered(typedef_at(1)),
                   "Second typedef", rendered(typedef_at(9)));
     }},
    {"duplicate_version_literal", 10,
     []() -> FidlError {
       // Positional: start 10, end 42, then major 1 and minor 0 given as unsigned values for the
       // optional fields.
       return errors::DuplicateVersion{Version{10, 42, 1u, 0u}};
     },
     [] {
       // Carries a single record, so there are no First/Second labels. Each present optional
       // renders as `Some(` with its value on a line of its own.
       return golden(R"(
The Version: 'TODO' already exists.
Version {
    start_position: 10,
    end_position: 42,
    major: Some(
        1,
    ),
    minor: Some(
        0,
    ),
})");
     }},
    {"duplicate_method_labelled_struct", 11,
     []() -> FidlError {
       // Two methods named "m" at starts 1 and 9.
       return errors::DuplicateMethod{method_at(1), method_at(9)};
     },
     [] {
       // The expected labels are "First Struct" and "Second Struct", as the case name records,
       // under a "Method" header.
       return pair("The Method: 'TODO' already exists.", "First Struct", rendered(method_at(1)),
                   "Second Struct", rendered(method_at(9)));
     }},
    {"duplicate_package_literal", 12,
     []() -> FidlError {
       // A package holds only its dotted path, given as two `TextView` parts.
       return errors::DuplicatePackage{Package{list_of<TextView>({"org", "example"})}};
     },
     [] {
       // Also a single record; each path part is quoted on its own line inside the list.
       return golden(R"(
The Package: 'TODO' already exists.
Package {
    path: [
        "org",
        "example",
    ],
})");
     }},
    {"duplicate_enumeration", 13,
     []() -> FidlError {
       // Two enumerations named "E" at starts 1 and 9.
       return errors::DuplicateEnumeration{enumeration_at(1), enumeration_at(9)};
     },
     [] {
       // The labels for this kind are shortened to "Enum".
       return pair("The Enumeration: 'TODO' already exists.", "First Enum",
                   rendered(enumeration_at(1)), "Second Enum", rendered(enumeration_at(9)));
     }},
    {"integer_conversion_unescaped", 14,
     []() -> FidlError { return errors::IntegerConversionFailed{"0xZZ\"\n"}; },
     [] { return std::string("Could not convert '0xZZ\"\n' to an Integer."); }},
    {"duplicate_enum_value", 15,
     []() -> FidlError {
       // Two enumerators named "A", neither with a value.
       return errors::DuplicateEnumValue{enum_value_at(1), enum_value_at(9)};
     },
     [] {
       // Header and labels read "Enum Value", with a space.
       return pair("The Enum Value: 'TODO' already exists.", "First Enum Value",
                   rendered(enum_value_at(1)), "Second Enum Value", rendered(enum_value_at(9)));
     }},
    {"duplicate_type_collection", 16,
     []() -> FidlError {
       // Starts 1 and 20, so the two renderings cannot be mistaken for each other.
       return errors::DuplicateTypeCollection{type_collection_at(1), type_collection_at(20)};
     },
     [] {
       // Three-word labels, "Type Collection", in both places.
       return pair("The Type Collection: 'TODO' already exists.", "First Type Collection",
                   rendered(type_collection_at(1)), "Second Type Collection",
                   rendered(type_collection_at(20)));
     }},
    {"type_collection_name_missing_raw_source", 17,
     []() -> FidlError {
       // The raw source follows the fixed sentence after one newline, neither quoted nor escaped,
       // so its tab and quotes appear as they are. DuplicateField and IntegerConversionFailed
       // likewise put their text between single quotes with no escaping.
       return errors::TypeCollectionNameMissing{"package a\ntypeCollection {\n\t\"x\"\n}\n"};
     },
     [] {
       return std::string(
           "The Type collection requires a name\npackage a\ntypeCollection {\n\t\"x\"\n}\n");
     }},
};

// Fixture whose parameter is one `MessageCase` row.
class MessageTest : public testing::TestWithParam<MessageCase> {};

// Each row is checked three ways: its kind index, its exact message, and a copy giving the same
// message as the original.
TEST_P(MessageTest, WritesExactText) {
  const FidlError error = GetParam().make();
  EXPECT_EQ(error.kind(), GetParam().kind);
  EXPECT_EQ(error.message(), GetParam().expected());
  // A copy carries its own payload and says the same.
  const FidlError copy = error;
  EXPECT_EQ(copy.message(), error.message());
}

// Names each instance after its `name` field; a duplicate or a name with spaces would make gtest
// reject the suite.
INSTANTIATE_TEST_SUITE_P(FidlError, MessageTest, testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One errno value and the kind name `from_errno` should give it.
struct ErrnoCase {
  int code;
  const char* kind;
};

// Several codes share a kind: EACCES and EPERM both give PermissionDenied. Codes with no category
// of their own, including the unknown 9999, give Uncategorized.
const ErrnoCase kErrnoCases[] = {
    {ENOENT, "NotFound"},
    {EACCES, "PermissionDenied"},
    {EPERM, "PermissionDenied"},
    {EISDIR, "IsADirectory"},
    {ENOTDIR, "NotADirectory"},
    {ELOOP, "FilesystemLoop"},
    {ENAMETOOLONG, "InvalidFilename"},
    {EINTR, "Interrupted"},
    {EINVAL, "InvalidInput"},
    {ENOMEM, "OutOfMemory"},
    {EEXIST, "AlreadyExists"},
    {EAGAIN, "WouldBlock"},
    {ENOSPC, "StorageFull"},
    {EROFS, "ReadOnlyFilesystem"},
    {EBUSY, "ResourceBusy"},
    {EFBIG, "FileTooLarge"},
    {EMFILE, "Uncategorized"},
    {ENXIO, "Uncategorized"},
    {EIO, "Uncategorized"},
    {9999, "Uncategorized"},
};

// Fixture whose parameter is one `ErrnoCase` row.
class ErrnoTest : public testing::TestWithParam<ErrnoCase> {};

// `from_errno` always gives the `Os` form and keeps the code unchanged. The kind comes from the
// table, and the message is checked only for being non-empty, since its text depends on the
// platform.
TEST_P(ErrnoTest, CategoryNameAndDescription) {
  const IoError e = IoError::from_errno(GetParam().code);
  EXPECT_EQ(e.form, IoError::Form::Os);
  EXPECT_EQ(e.code, GetParam().code);
  EXPECT_EQ(e.kind, GetParam().kind);
  EXPECT_FALSE(e.message.empty());
}

// Names such as `PermissionDenied_` followed by the code. The code part keeps names unique where a
// kind repeats, and 9999 gets `Uncategorized_9999`.
INSTANTIATE_TEST_SUITE_P(IoError, ErrnoTest, testing::ValuesIn(kErrnoCases),
                         [](const testing::TestParamInfo<ErrnoCase>& info) {
                           return std::string(info.param.kind) + "_" +
                                  std::to_string(info.param.code);
                         });

// The two text forms: `compact` is the form embedded in FidlError messages, and `listing_message`
// is a shorter, readable line.
TEST(IoError, CompactAndListingForms) {
  const IoError denied = IoError::from_errno(EACCES);
  // Compact `Os` form: the numeric code, the kind name, and the quoted message.
  EXPECT_EQ(denied.compact(),
            R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
  // The listing form is the message followed by the code in "(os error N)", with no kind.
  EXPECT_EQ(denied.listing_message(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::from_errno(ENOENT).listing_message(),
            "No such file or directory (os error 2)");
  // An unknown code still gets a message, "Unknown error" followed by the number, and the
  // Uncategorized kind.
  EXPECT_EQ(IoError::from_errno(9999).compact(),
            R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })");
  // Errors with no OS code use the `Error` form. `nul_in_path` and `not_regular_file` share the
  // InvalidInput kind and differ only in their message.
  EXPECT_EQ(
      IoError::nul_in_path().compact(),
      R"(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })");
  EXPECT_EQ(IoError::not_regular_file().compact(),
            R"(Error { kind: InvalidInput, message: "not a regular file" })");
  EXPECT_EQ(IoError::invalid_data().compact(),
            R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
}

}  // namespace
}  // namespace kelvane
