// Collection of parsed texts: every error a text can reach, with its exact
// message, and the records of well-formed files.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "collect_support.h"
#include "load/load.h"
#include "record_lists.h"

namespace kelvane {
namespace {

// Runs the whole load on the text. A parse failure is recorded as a test failure, because these
// texts are meant to reach the collectors, but the result is still returned so the caller's own
// comparison runs as well.
Result<FidlFile> collect_text(const std::string& text) {
  Result<FidlFile> file = load_text(text);
  if (!file && file.error().parse_failure()) ADD_FAILURE() << "does not parse:\n" << text;
  return file;
}

// For texts that must collect: on error the message is recorded and an empty FidlFile is returned,
// so the test goes on to its own checks instead of stopping here.
FidlFile collect_ok(const std::string& text) {
  Result<FidlFile> file = collect_text(text);
  if (!file.ok()) {
    ADD_FAILURE() << file.error().message();
    return FidlFile{};
  }
  return std::move(file).value();
}

// Byte offsets of `needle` in `text`, for the positions inside expected renderings.
std::string start_of(std::string_view text, std::string_view needle) {
  // Uses the first occurrence only, so each needle is chosen to hit the intended record first; a
  // needle missing from the text is reported as a failure.
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return std::to_string(at);
}
// One past the last byte of the first occurrence, matching the exclusive end positions in the
// rendered records; with "a.B" the first typedef's span ends right after "B", before the newline.
std::string end_of(std::string_view text, std::string_view needle) {
  return std::to_string(text.find(needle) + needle.size());
}

// id becomes the test instance name through the name generator given to each suite, so ids must be
// unique within a suite; expected is the exact outcome string.
struct ErrorCase {
  const char* id;
  std::string source;
  std::string expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.source;
}

class ParsedErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// outcome yields "ok" for a success, so a text that unexpectedly collects fails here with "ok"
// against the expected message.
TEST_P(ParsedErrorTest, Message) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(testing::outcome(collect_text(c.source)), c.expected);
}

// Duplicate interfaces and type collections: the earlier record first.
const std::string kTwoInterfaces = "package p\ninterface A {}\ninterface A {\n}\n";
// Worked spans: "package p\n" is 10 bytes, so the first record starts at 10, and "typeCollection T
// {}" is 19 bytes, ending at 29. After the newline the second starts at 30 and, at 20 bytes with
// its inner newline, ends at 50. The interface pair works the same way: 10 to 24, then 25 to 40.
const std::string kTwoCollections = "package p\ntypeCollection T {}\ntypeCollection T {\n}\n";

// Members of one kind sharing a name inside one container.
const std::string kTwoStructs =
    "package p\ninterface I {\n  struct S { UInt8[] x }\n  struct S {}\n}\n";
// Worked spans: "interface I {\n" ends at 24 and two blanks follow, so the first attribute starts
// at 26 and its 17 bytes end at 43, before the newline. The second, "attribute UInt16[] a", runs
// from 46 to 66. Unlike typedefs and parameters, an attribute keeps its brackets inside type_n.
const std::string kTwoAttributes =
    "package p\ninterface I {\n  attribute UInt8 a\n  attribute UInt16[] a\n}\n";
// "C []" becomes type_n "C" with is_array set, and the span ends after the bracket pair, not at
// the blank before it.
const std::string kTwoTypedefs =
    "package p\ntypeCollection T {\n  typedef D is a.B\n  typedef D is C []\n}\n";
// The first method's parameter span runs to "X x " including its trailing blank, while the method
// itself ends after the second closing brace.
const std::string kTwoMethods =
    "package p\ninterface I {\n  method m { in { X x } }\n  method m {}\n}\n";
// An enumerator written without "=" renders as value None, and its span includes the blank after
// the name.
const std::string kTwoEnumerations =
    "package p\ninterface I {\n  enumeration E { A }\n  enumeration E {}\n}\n";
// Only the name makes a duplicate: the first A has value Some(1) and its span includes the comma
// and blank that follow it; the second A has none and ends after the blank before "}".
const std::string kTwoEnumerators =
    "package p\ntypeCollection T {\n  enumeration E { A = 1, A }\n}\n";

INSTANTIATE_TEST_SUITE_P(
    Duplicates, ParsedErrorTest,
    ::testing::Values(
        ErrorCase{"Interface", kTwoInterfaces,
                  "The Interface: 'TODO' already exists!\nFirst Interface\n"
                  "Interface {\n"
                  "    start_position: 10,\n"
                  "    end_position: 24,\n"
                  "    annotations: [],\n"
                  "    name: \"A\",\n"
                  "    version: None,\n"
                  "    attributes: [],\n"
                  "    structures: [],\n"
                  "    typedefs: [],\n"
                  "    methods: [],\n"
                  "    enumerations: [],\n"
                  "}\nSecond Interface\n"
                  "Interface {\n"
                  "    start_position: 25,\n"
                  "    end_position: 40,\n"
                  "    annotations: [],\n"
                  "    name: \"A\",\n"
                  "    version: None,\n"
                  "    attributes: [],\n"
                  "    structures: [],\n"
                  "    typedefs: [],\n"
                  "    methods: [],\n"
                  "    enumerations: [],\n"
                  "}"},
        ErrorCase{"TypeCollection", kTwoCollections,
                  "The Type Collection: 'TODO' already exists.\nFirst Type Collection\n"
                  "TypeCollection {\n"
                  "    start_position: 10,\n"
                  "    end_position: 29,\n"
                  "    annotations: [],\n"
                  "    name: \"T\",\n"
                  "    version: None,\n"
                  "    typedefs: [],\n"
                  "    structures: [],\n"
                  "    enumerations: [],\n"
                  "}\nSecond Type Collection\n"
                  "TypeCollection {\n"
                  "    start_position: 30,\n"
                  "    end_position: 50,\n"
                  "    annotations: [],\n"
                  "    name: \"T\",\n"
                  "    version: None,\n"
                  "    typedefs: [],\n"
                  "    structures: [],\n"
                  "    enumerations: [],\n"
                  "}"},
        ErrorCase{"Structure", kTwoStructs,
                  "The Struct: 'TODO' already exists.\nFirst Struct\n"
                  "Structure {\n"
                  "    start_position: " +
                      start_of(kTwoStructs, "struct S {") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoStructs, "x }") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"S\",\n"
                      "    contents: [\n"
                      "        VariableDeclaration {\n"
                      "            start_position: " +
                      start_of(kTwoStructs, "UInt8") +
                      ",\n"
                      "            end_position: " +
                      end_of(kTwoStructs, "UInt8[] x ") +
                      ",\n"
                      "            annotations: [],\n"
                      "            type_n: \"UInt8\",\n"
                      "            name: \"x\",\n"
                      "            is_array: true,\n"
                      "        },\n"
                      "    ],\n"
                      "}\nSecond Struct\n"
                      "Structure {\n"
                      "    start_position: " +
                      start_of(kTwoStructs, "struct S {}") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoStructs, "struct S {}") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"S\",\n"
                      "    contents: [],\n"
                      "}"},
        ErrorCase{"Attribute", kTwoAttributes,
                  "The attribute: 'TODO' already exists.\nFirst Attribute\n"
                  "Attribute {\n"
                  "    start_position: 26,\n"
                  "    end_position: 43,\n"
                  "    annotations: [],\n"
                  "    name: \"a\",\n"
                  "    type_n: \"UInt8\",\n"
                  "}\nSecond Attribute\n"
                  "Attribute {\n"
                  "    start_position: 46,\n"
                  "    end_position: 66,\n"
                  "    annotations: [],\n"
                  "    name: \"a\",\n"
                  "    type_n: \"UInt16[]\",\n"
                  "}"},
        ErrorCase{"TypeDef", kTwoTypedefs,
                  "The typedef: 'TODO' already exists.\nFirst typedef\n"
                  "TypeDef {\n"
                  "    start_position: " +
                      start_of(kTwoTypedefs, "typedef D is a") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoTypedefs, "a.B") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"D\",\n"
                      "    type_n: \"a.B\",\n"
                      "    is_array: false,\n"
                      "}\nSecond typedef\n"
                      "TypeDef {\n"
                      "    start_position: " +
                      start_of(kTwoTypedefs, "typedef D is C") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoTypedefs, "C []") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"D\",\n"
                      "    type_n: \"C\",\n"
                      "    is_array: true,\n"
                      "}"},
        ErrorCase{"Method", kTwoMethods,
                  "The Method: 'TODO' already exists.\nFirst Struct\n"
                  "Method {\n"
                  "    start_position: " +
                      start_of(kTwoMethods, "method m {") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoMethods, "x } }") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"m\",\n"
                      "    input_parameters: [\n"
                      "        VariableDeclaration {\n"
                      "            start_position: " +
                      start_of(kTwoMethods, "X x") +
                      ",\n"
                      "            end_position: " +
                      end_of(kTwoMethods, "X x ") +
                      ",\n"
                      "            annotations: [],\n"
                      "            type_n: \"X\",\n"
                      "            name: \"x\",\n"
                      "            is_array: false,\n"
                      "        },\n"
                      "    ],\n"
                      "    output_parameters: [],\n"
                      "}\nSecond Struct\n"
                      "Method {\n"
                      "    start_position: " +
                      start_of(kTwoMethods, "method m {}") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoMethods, "method m {}") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"m\",\n"
                      "    input_parameters: [],\n"
                      "    output_parameters: [],\n"
                      "}"},
        ErrorCase{"Enumeration", kTwoEnumerations,
                  "The Enumeration: 'TODO' already exists.\nFirst Enum\n"
                  "Enumeration {\n"
                  "    start_position: " +
                      start_of(kTwoEnumerations, "enumeration E { A }") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoEnumerations, "enumeration E { A }") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"E\",\n"
                      "    values: [\n"
                      "        EnumValue {\n"
                      "            start_position: " +
                      start_of(kTwoEnumerations, "A }") +
                      ",\n"
                      "            end_position: " +
                      end_of(kTwoEnumerations, "A ") +
                      ",\n"
                      "            annotations: [],\n"
                      "            name: \"A\",\n"
                      "            value: None,\n"
                      "        },\n"
                      "    ],\n"
                      "}\nSecond Enum\n"
                      "Enumeration {\n"
                      "    start_position: " +
                      start_of(kTwoEnumerations, "enumeration E {}") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoEnumerations, "enumeration E {}") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"E\",\n"
                      "    values: [],\n"
                      "}"},
        ErrorCase{"EnumValue", kTwoEnumerators,
                  "The Enum Value: 'TODO' already exists.\nFirst Enum Value\n"
                  "EnumValue {\n"
                  "    start_position: " +
                      start_of(kTwoEnumerators, "A = 1") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoEnumerators, "A = 1, ") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"A\",\n"
                      "    value: Some(\n"
                      "        1,\n"
                      "    ),\n"
                      "}\nSecond Enum Value\n"
                      "EnumValue {\n"
                      "    start_position: " +
                      start_of(kTwoEnumerators, "A }") +
                      ",\n"
                      "    end_position: " +
                      end_of(kTwoEnumerators, ", A ") +
                      ",\n"
                      "    annotations: [],\n"
                      "    name: \"A\",\n"
                      "    value: None,\n"
                      "}"},
        ErrorCase{"Field", "package p\ntypeCollection T { struct S { A f B g C f } }",
                  "The Field: 'f' already exists!"},
        ErrorCase{"InputParameter", "package p\ninterface I { method m { in { A p B p } } }",
                  "The Field: 'p' already exists!"},
        ErrorCase{"OutputParameter", "package p\ninterface I { method m { out { A p B p } } }",
                  "The Field: 'p' already exists!"}),
    [](const auto& info) { return std::string(info.param.id); });

// The interface before the nameless collection and the quoted tail comment check that the message
// carries text from outside the collection and leaves its quotes as they are.
const std::string kNameless =
    "package p\ninterface I {}\ntypeCollection {\n  struct S {}\n}\n// tail \"quoted\"\n";

// Conversion errors come from enumerator values and version numbers alike and quote the source
// text as written, blanks included ("- 5"). In NamelessWithDuplicate, "typeCollection { " ends at
// 27 and each "struct S {} " is 12 bytes with its trailing blank, so the spans are 27 to 39 and 39
// to 51, the first ending where the second begins.
INSTANTIATE_TEST_SUITE_P(
    Other, ParsedErrorTest,
    ::testing::Values(
        // Numbers the grammar accepts but an unsigned 64-bit value cannot hold.
        ErrorCase{"NegativeEnumerator", "package p\ninterface I { enumeration E { A = -1 } }",
                  "Could not convert '-1' to an Integer."},
        ErrorCase{"SpacedSign", "package p\ninterface I { enumeration E { A = - 5 } }",
                  "Could not convert '- 5' to an Integer."},
        ErrorCase{"FloatEnumerator", "package p\ninterface I { enumeration E { A = 1.5 } }",
                  "Could not convert '1.5' to an Integer."},
        ErrorCase{"ExponentEnumerator", "package p\ninterface I { enumeration E { A = 1e3 } }",
                  "Could not convert '1e3' to an Integer."},
        ErrorCase{"HugeEnumerator",
                  "package p\ninterface I { enumeration E { A = 18446744073709551616 } }",
                  "Could not convert '18446744073709551616' to an Integer."},
        ErrorCase{"HugeVersion",
                  "package p\ninterface I { version { major 18446744073709551616 minor 0 } }",
                  "Could not convert '18446744073709551616' to an Integer."},
        // An empty annotation content leaves no node, so only the name is found.
        ErrorCase{"EmptyAnnotation", "package p\n<** @description:**>\ninterface I {}",
                  "This error means the program has a bug: Name and Contents should exist "
                  "together"},
        ErrorCase{"EmptyAnnotationBeforeNext",
                  "package p\ninterface I { <** @a:@b: x **> method m {} }",
                  "This error means the program has a bug: Name and Contents should exist "
                  "together"},
        // The whole file follows, unquoted and unescaped.
        ErrorCase{"NamelessTypeCollection", kNameless,
                  "The Type collection requires a name\n" + kNameless},
        // Errors among the members are reported before the missing name.
        ErrorCase{"NamelessWithDuplicate",
                  "package p\ntypeCollection { struct S {} struct S {} }\n",
                  "The Struct: 'TODO' already exists.\nFirst Struct\n"
                  "Structure {\n"
                  "    start_position: 27,\n"
                  "    end_position: 39,\n"
                  "    annotations: [],\n"
                  "    name: \"S\",\n"
                  "    contents: [],\n"
                  "}\nSecond Struct\n"
                  "Structure {\n"
                  "    start_position: 39,\n"
                  "    end_position: 51,\n"
                  "    annotations: [],\n"
                  "    name: \"S\",\n"
                  "    contents: [],\n"
                  "}"},
        // The first error ends the file: the duplicate in the third interface is never met.
        ErrorCase{"FirstErrorEndsTheFile",
                  "package p\ninterface A {}\ninterface B { struct S { X a X a } }\n"
                  "interface C { method m {} method m {} }",
                  "The Field: 'a' already exists!"}),
    [](const auto& info) { return std::string(info.param.id); });

// Names are unique per list only: these all load.
TEST(CollectParsed, UniquenessIsPerList) {
  // None of these is an error: S as struct, enumeration and typedef in one interface; S again in
  // type collection N and in interface O; N as both an interface and a type collection; m as
  // method and attribute; p as input and output parameter; the same import twice; two enumerators
  // sharing a value.
  const FidlFile file = collect_ok(
      "package p\n"
      "import model \"x.fidl\"\n"
      "import model \"x.fidl\"\n"
      "typeCollection N { struct S {} }\n"
      "interface N {\n"
      "  struct S {}\n"
      "  enumeration S { V = 1 W = 1 }\n"
      "  typedef S is UInt8\n"
      "  method m { in { A p } out { B p } }\n"
      "  attribute X m\n"
      "}\n"
      "interface O { struct S {} enumeration E { V } }\n"
      "typeCollection P { enumeration E { V } }\n");
  // Two identical import lines give two records; imports are not checked for duplicates.
  ASSERT_EQ(file.import_models.size(), 2u);
  ASSERT_EQ(file.interfaces.size(), 2u);
  ASSERT_EQ(file.type_collections.size(), 2u);
  const Interface& n = file.interfaces[0];
  EXPECT_EQ(n.structures.size(), 1u);
  EXPECT_EQ(n.enumerations.size(), 1u);
  EXPECT_EQ(n.typedefs.size(), 1u);
  EXPECT_EQ(n.methods.size(), 1u);
  EXPECT_EQ(n.attributes.size(), 1u);
  ASSERT_EQ(n.enumerations[0].values.size(), 2u);
  // Enumerator values may repeat; W keeps its written value 1.
  EXPECT_EQ(n.enumerations[0].values[1].value, 1u);
}

// Comments at file level and after the package name are skipped. Interfaces and type collections
// go to separate lists, each in source order, so First and Third sit next to each other although
// Second lies between them in the text.
TEST(CollectParsed, FileLevel) {
  const std::string text =
      "// leading comment\n"
      "package org.example.demo // trailing\n"
      "import model \"dir\\types.fidl\"\n"
      "import org.example.* from \"base.fidl\"\n"
      "/* between */\n"
      "typeCollection First {}\n"
      "interface Second {}\n"
      "typeCollection Third {}\n";
  const FidlFile file = collect_ok(text);
  // The file record holds the complete source text, comments included.
  EXPECT_EQ(*file.source, text);
  ASSERT_TRUE(file.package.has_value());
  EXPECT_EQ(as_vector(file.package->path),
            (std::vector<std::string_view>{"org", "example", "demo"}));
  ASSERT_EQ(file.import_models.size(), 1u);
  // The quoted path is kept as written: the backslash is not treated as an escape.
  EXPECT_EQ(file.import_models[0].file_path, "dir\\types.fidl");
  // The "from" form becomes a namespace record rather than an import model: the dotted name before
  // ".*" goes to imports, the wildcard flag is set and the quoted path is stored without its
  // quotes.
  ASSERT_EQ(file.namespaces.size(), 1u);
  EXPECT_EQ(as_vector(file.namespaces[0].imports),
            (std::vector<std::string_view>{"org", "example"}));
  EXPECT_TRUE(file.namespaces[0].wildcard);
  EXPECT_EQ(file.namespaces[0].from, "base.fidl");
  ASSERT_EQ(file.interfaces.size(), 1u);
  EXPECT_EQ(file.interfaces[0].name, "Second");
  ASSERT_EQ(file.type_collections.size(), 2u);
  EXPECT_EQ(file.type_collections[0].name, "First");
  EXPECT_EQ(file.type_collections[1].name, "Third");
}

// The package name is split whole: an array suffix stays in the last piece.
TEST(CollectParsed, PackagePieces) {
  // A package name with no dot yields a single piece.
  EXPECT_EQ(as_vector(collect_ok("package a").package->path), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(as_vector(collect_ok("package a.b[]").package->path),
            (std::vector<std::string_view>{"a", "b[]"}));
}

TEST(CollectParsed, Members) {
  const std::string text =
      "package p\n"
      "<** @description: Ünïcode \"demo\"\n  second line\n"
      "    @author:me **>\n"
      "interface Ae {\n"
      "  version { major 4294967296 minor 4294967297 }\n"
      "  attribute UInt8[] list\n"
      "  method call {\n"
      "    <** @description: dropped **> in { UInt8[] a UInt8 [] b a.b.C /* c */ c }\n"
      "    out { <** @x: kept **> Boolean ok }\n"
      "  }\n"
      "  typedef Bytes is UInt8[]\n"
      "  enumeration E { H = 0x1F, B = 0b101 P = +7 Z = 010, N }\n"
      "}\n";
  const FidlFile file = collect_ok(text);
  ASSERT_EQ(file.interfaces.size(), 1u);
  const Interface& i = file.interfaces[0];
  EXPECT_EQ(i.name, "Ae");
  // The span starts at the annotation block and counts UTF-8 bytes.
  EXPECT_EQ(i.start_position, text.find("<**"));
  // The span is exclusive: it ends one past the interface's closing brace, the last "}" in the
  // text.
  EXPECT_EQ(i.end_position, text.rfind('}') + 1);
  ASSERT_EQ(i.annotations.size(), 2u);
  EXPECT_EQ(i.annotations[0].name, "description");
  // Contents run from just after the colon to the next tag or the block's end, verbatim: the
  // leading blank, the quotes, the newline and the indentation before "@author" are all kept, and
  // the last entry keeps the blank before "**>".
  EXPECT_EQ(i.annotations[0].contents, " Ünïcode \"demo\"\n  second line\n    ");
  EXPECT_EQ(i.annotations[1].name, "author");
  EXPECT_EQ(i.annotations[1].contents, "me ");

  ASSERT_TRUE(i.version.has_value());
  // Worked: 4294967296 is 2^32 and is stored as 0, and 4294967297 is stored as 1, so the stored
  // version keeps only the low 32 bits; 2^64 itself still fails conversion.
  EXPECT_EQ(i.version->major, 0u);
  EXPECT_EQ(i.version->minor, 1u);
  // The version record's span starts at its keyword.
  EXPECT_EQ(i.version->start_position, text.find("version"));

  ASSERT_EQ(i.attributes.size(), 1u);
  // An attribute's type keeps its "[]" and is not split into a name and an array flag.
  EXPECT_EQ(i.attributes[0].type_n, "UInt8[]");
  EXPECT_EQ(i.attributes[0].name, "list");

  ASSERT_EQ(i.methods.size(), 1u);
  const Method& m = i.methods[0];
  // The annotation block before "in {" is not attached to the method, which ends up with none.
  EXPECT_TRUE(m.annotations.empty());
  ASSERT_EQ(m.input_parameters.size(), 3u);
  EXPECT_EQ(m.input_parameters[0].type_n, "UInt8");
  EXPECT_TRUE(m.input_parameters[0].is_array);
  // "UInt8 [] b" reads the same as "UInt8[] a": blanks between the name and the brackets do not
  // change the result.
  EXPECT_EQ(m.input_parameters[1].type_n, "UInt8");
  EXPECT_TRUE(m.input_parameters[1].is_array);
  // A dotted type stays whole, and the comment between type and name is skipped.
  EXPECT_EQ(m.input_parameters[2].type_n, "a.b.C");
  EXPECT_FALSE(m.input_parameters[2].is_array);
  EXPECT_EQ(m.input_parameters[2].name, "c");
  EXPECT_EQ(m.input_parameters[0].start_position, text.find("UInt8[] a"));
  // The declaration's trailing blank belongs to it (it ends in a line tail).
  EXPECT_EQ(m.input_parameters[0].end_position, text.find("UInt8[] a ") + 10);
  ASSERT_EQ(m.output_parameters.size(), 1u);
  ASSERT_EQ(m.output_parameters[0].annotations.size(), 1u);
  // An annotation block before an output parameter stays with that parameter.
  EXPECT_EQ(m.output_parameters[0].annotations[0].contents, " kept ");
  // A declaration preceded by an annotation block starts at the block.
  EXPECT_EQ(m.output_parameters[0].start_position, text.find("<** @x"));

  ASSERT_EQ(i.typedefs.size(), 1u);
  EXPECT_EQ(i.typedefs[0].name, "Bytes");
  // Unlike the attribute, a typedef splits "UInt8[]" into the name and the array flag.
  EXPECT_EQ(i.typedefs[0].type_n, "UInt8");
  EXPECT_TRUE(i.typedefs[0].is_array);

  ASSERT_EQ(i.enumerations.size(), 1u);
  const List<EnumValue>& v = i.enumerations[0].values;
  // Enumerators may be separated by a comma or by blanks alone, as "B = 0b101 P = +7" shows.
  ASSERT_EQ(v.size(), 5u);
  // 0x1F is 31, 0b101 is 5, +7 is 7, and 010 is decimal 10.
  EXPECT_EQ(v[0].value, 31u);
  EXPECT_EQ(v[1].value, 5u);
  EXPECT_EQ(v[2].value, 7u);
  EXPECT_EQ(v[3].value, 10u);
  EXPECT_EQ(v[4].name, "N");
  // An enumerator without "=" gets no value; none is assigned by its position.
  EXPECT_FALSE(v[4].value.has_value());
}

// Without a version block the version stays absent, and every member and annotation list is empty.
TEST(CollectParsed, EmptyContainers) {
  const FidlFile file = collect_ok("package p\ninterface I {}\ntypeCollection T {}\n");
  const Interface& i = file.interfaces[0];
  EXPECT_FALSE(i.version.has_value());
  EXPECT_TRUE(i.attributes.empty() && i.structures.empty() && i.typedefs.empty() &&
              i.methods.empty() && i.enumerations.empty() && i.annotations.empty());
  const TypeCollection& t = file.type_collections[0];
  EXPECT_TRUE(t.typedefs.empty() && t.structures.empty() && t.enumerations.empty());
}

}  // namespace
}  // namespace kelvane
