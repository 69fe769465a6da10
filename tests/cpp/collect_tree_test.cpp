// Collectors run on hand-built trees: shapes the grammar never produces, which
// only these tests can reach (rejected children, missing required fields,
// duplicate package and version blocks, a method with two "in" blocks).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "collect/collectors.h"
#include "collect/fidl_file.h"
#include "collect_support.h"
#include "record_lists.h"

namespace kelvane {
namespace {

using testing::outcome;
using testing::tree_from_dump;

// One enumerator per collector that run() can call, so a single parameterised test can aim any
// collector at a hand-built tree.
enum class Step {
  File,
  Package,
  ImportModel,
  ImportNamespace,
  Interface,
  TypeCollection,
  Method,
  Attribute,
  AnnotationBlock,
  Structure,
  TypeDef,
  VariableDeclaration,
  Version,
  Enumeration,
  EnumValue,
};

// Runs one step on node 1 of the tree and returns "ok" or the error message.
std::string run(Step step, std::string_view source, const Publisher& tree) {
  // File hands the whole text and tree to collect_fidl_file with no node index; ImportModel and
  // Version take node 1 but no store; every other step also gets a fresh test_store().
  switch (step) {
    case Step::File:
      return outcome(collect_fidl_file(std::string(source), tree));
    case Step::Package:
      return outcome(collect_package(source, tree, 1, test_store()));
    case Step::ImportModel:
      return outcome(collect_import_model(source, tree, 1));
    case Step::ImportNamespace:
      return outcome(collect_import_namespace(source, tree, 1, test_store()));
    case Step::Interface:
      return outcome(collect_interface(source, tree, 1, test_store()));
    case Step::TypeCollection:
      return outcome(collect_type_collection(source, tree, 1, test_store()));
    case Step::Method:
      return outcome(collect_method(source, tree, 1, test_store()));
    case Step::Attribute:
      return outcome(collect_attribute(source, tree, 1, test_store()));
    case Step::AnnotationBlock:
      return outcome(collect_annotation_block(source, tree, 1, test_store()));
    case Step::Structure:
      return outcome(collect_structure(source, tree, 1, test_store()));
    case Step::TypeDef:
      return outcome(collect_typedef(source, tree, 1, test_store()));
    case Step::VariableDeclaration:
      return outcome(collect_variable_declaration(source, tree, 1, test_store()));
    case Step::Version:
      return outcome(collect_version(source, tree, 1));
    case Step::Enumeration:
      return outcome(collect_enumeration(source, tree, 1, test_store()));
    case Step::EnumValue:
      return outcome(collect_enum_value(source, tree, 1, test_store()));
  }
  // Reached only for a value outside the enumerators, since each case above returns; without it
  // the function could end without returning a string.
  return "unreachable";
}

// Spans in these trees point into this text; only names and numbers are read.
constexpr std::string_view kText = "abcdefghij0123456789klmnop";
// Prefix that bug() puts in front of every internal-error text in the Missing and Order suites, so
// each expectation there spells out only the part after it.
constexpr std::string_view kBug = "This error means the program has a bug: ";

// One row of a parameterised suite: id becomes the test name, tree is a dump read by
// tree_from_dump, and expected is compared whole against what outcome() returns.
struct DispatchCase {
  const char* id;
  Step step;
  const char* tree;
  std::string expected;  // "ok" or the whole message
};

// gtest prints a parameter with this when a case fails, so the report shows the dump of the tree
// that went wrong rather than raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) {
  *os << c.tree;
}

// Builds the exact rejection text for a child a collector does not accept; for example
// rejected("method", "TypeCollection::new") gives "Unexpected Node: method in
// 'TypeCollection::new'!".
std::string rejected(std::string_view rule, std::string_view label) {
  return "Unexpected Node: " + std::string(rule) + " in '" + std::string(label) + "'!";
}
// For example bug("Name and Contents should exist together") yields kBug followed by that
// sentence, with nothing between them.
std::string bug(std::string_view text) {
  return std::string(kBug) + std::string(text);
}

// Shared by the Rejected, Missing and Order suites; each suite adds its rows under its own prefix.
class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// Every row runs against kText, so a span such as digits[0,3] reads "abc"; this is why
// DigitsThatAreNoNumber expects "Could not convert 'abc' to an Integer.".
TEST_P(DispatchTest, Outcome) {
  const DispatchCase& c = GetParam();
  // The tree is rebuilt from its dump for each row, so no row sees state left behind by another.
  const Publisher tree = tree_from_dump(c.tree);
  EXPECT_EQ(run(c.step, kText, tree), c.expected);
}

// Every context label, each with a child its step rejects.
INSTANTIATE_TEST_SUITE_P(
    Rejected, DispatchTest,
    ::testing::Values(
        DispatchCase{"TopLevelAttribute", Step::File, "Grammar[0,26]{attribute[0,5]}",
                     rejected("attribute", "SymblTable::create_symbol_table")},
        DispatchCase{"TopLevelAnnotation", Step::File, "Grammar[0,26]{annotation[0,5]}",
                     rejected("annotation", "SymblTable::create_symbol_table")},
        DispatchCase{"TopLevelGrammar", Step::File, "Grammar[0,26]{Grammar[0,5]}",
                     rejected("Grammar", "SymblTable::create_symbol_table")},
        DispatchCase{"Package", Step::Package, "package[0,9]{variable_name[0,3]}",
                     rejected("variable_name", "Package::new")},
        DispatchCase{"ImportModel", Step::ImportModel, "import_model[0,9]{type_ref[0,3]}",
                     rejected("type_ref", "ImportModel::new")},
        DispatchCase{"ImportNamespace", Step::ImportNamespace,
                     "import_namespace[0,9]{annotation_block[0,3]}",
                     rejected("annotation_block", "ImportNamespace::new")},
        DispatchCase{"Interface", Step::Interface, "interface[0,9]{type_dec[0,3]}",
                     rejected("type_dec", "Interface::new")},
        DispatchCase{"AnnotationBlockChild", Step::AnnotationBlock,
                     "annotation_block[0,9]{variable_name[1,2]}",
                     rejected("variable_name", "Interface::new")},
        DispatchCase{"AnnotationChild", Step::AnnotationBlock,
                     "annotation_block[0,9]{annotation[1,8]{annotation_name[2,3] comment[3,5]}}",
                     rejected("comment", "Annotation::new")},
        DispatchCase{"TypeCollectionMethod", Step::TypeCollection,
                     "type_collection[0,9]{variable_name[0,1] method[2,5]}",
                     rejected("method", "TypeCollection::new")},
        DispatchCase{"TypeCollectionAttribute", Step::TypeCollection,
                     "type_collection[0,9]{attribute[2,5]}",
                     rejected("attribute", "TypeCollection::new")},
        DispatchCase{"Method", Step::Method, "method[0,9]{attribute[0,3]}",
                     rejected("attribute", "Method::new")},
        DispatchCase{"Attribute", Step::Attribute, "attribute[0,9]{open_bracket[0,1]}",
                     rejected("open_bracket", "Attribute::new")},
        DispatchCase{"Structure", Step::Structure, "structure[0,9]{enum_value[0,3]}",
                     rejected("enum_value", "Structure::new")},
        DispatchCase{"TypeDef", Step::TypeDef, "typedef[0,9]{open_bracket[0,1]}",
                     rejected("open_bracket", "TypeDef::new")},
        DispatchCase{"TypeRefOfTypeDef", Step::TypeDef,
                     "typedef[0,9]{type_ref[0,5]{array[3,5] comment[5,6]}}",
                     rejected("comment", "TypeDef::type_ref")},
        DispatchCase{"TypeRefOfField", Step::VariableDeclaration,
                     "variable_declaration[0,9]{type_ref[0,5]{variable_name[1,2]}}",
                     rejected("variable_name", "TypeDef::type_ref")},
        DispatchCase{"VariableDeclaration", Step::VariableDeclaration,
                     "variable_declaration[0,9]{close_bracket[0,1]}",
                     rejected("close_bracket", "VariableDeclaration::new")},
        DispatchCase{"Params", Step::Method, "method[0,9]{input_params[0,5]{type_ref[1,2]}}",
                     rejected("type_ref", "Method::params")},
        DispatchCase{"Version", Step::Version, "version[0,9]{digits[0,1]}",
                     rejected("digits", "Version::new")},
        DispatchCase{"VersionNumber", Step::Version, "version[0,9]{major[0,5]{number[1,2]}}",
                     rejected("number", "Version::new")},
        DispatchCase{"Enumeration", Step::Enumeration, "enumeration[0,9]{variable_name[0,1]}",
                     rejected("variable_name", "Enumeration::new")},
        DispatchCase{"EnumValue", Step::EnumValue, "enum_value[0,9]{open_bracket[0,1]}",
                     rejected("open_bracket", "EnumValue::new")}),
    [](const auto& info) { return std::string(info.param.id); });

// Every prepared InternalBug text, and the order in which pending fields are tested.
INSTANTIATE_TEST_SUITE_P(
    Missing, DispatchTest,
    ::testing::Values(
        DispatchCase{"PackagePath", Step::Package, "package[0,9]{comment[0,3]}",
                     bug("Uninitialized value in Package::new")},
        DispatchCase{"ImportModelPath", Step::ImportModel, "import_model[0,9]",
                     bug("Uninitialized value: filepath in ImportModel::new")},
        DispatchCase{"NamespaceBothMissingReportsImport", Step::ImportNamespace,
                     "import_namespace[0,9]",
                     bug("Uninitialized value: 'import' in ImportNamespace::new")},
        DispatchCase{"NamespaceImport", Step::ImportNamespace,
                     "import_namespace[0,9]{wildcard[3,5] file_path[5,9]}",
                     bug("Uninitialized value: 'import' in ImportNamespace::new")},
        DispatchCase{"NamespaceFrom", Step::ImportNamespace,
                     "import_namespace[0,9]{type_ref[0,3] wildcard[3,5]}",
                     bug("Uninitialized value: 'from' in ImportNamespace::new")},
        DispatchCase{"InterfaceName", Step::Interface,
                     "interface[0,9]{open_bracket[0,1] close_bracket[8,9]}",
                     bug("Uninitialized value: 'name' in Interface::new")},
        DispatchCase{"MethodName", Step::Method, "method[0,9]{input_params[1,5]}",
                     bug("Uninitialized value: name in Method::new")},
        DispatchCase{"AttributeName", Step::Attribute, "attribute[0,9]{type_ref[0,3]}",
                     bug("Uninitialized value: name in Attribute::new")},
        DispatchCase{"AttributeType", Step::Attribute, "attribute[0,9]{variable_name[0,3]}",
                     bug("Uninitialized value: name in Attribute::new")},
        DispatchCase{"AnnotationNameOnly", Step::AnnotationBlock,
                     "annotation_block[0,9]{annotation[1,8]{annotation_name[2,4]}}",
                     bug("Name and Contents should exist together")},
        DispatchCase{"AnnotationContentOnly", Step::AnnotationBlock,
                     "annotation_block[0,9]{annotation[1,8]{annotation_content[5,8]}}",
                     bug("Name and Contents should exist together")},
        DispatchCase{"AnnotationNeitherIsDropped", Step::AnnotationBlock,
                     "annotation_block[0,9]{annotation[1,8]}", "ok"},
        DispatchCase{"StructureName", Step::Structure, "structure[0,9]{open_bracket[0,1]}",
                     bug("Uninitialized value: name in Structure::new")},
        DispatchCase{"TypeDefName", Step::TypeDef, "typedef[0,9]{type_ref[0,3]}",
                     bug("Uninitialized value: name in TypeDef::new")},
        DispatchCase{"TypeDefType", Step::TypeDef, "typedef[0,9]{type_dec[0,3]}",
                     bug("Uninitialized value: name in TypeDef::new")},
        DispatchCase{"FieldName", Step::VariableDeclaration,
                     "variable_declaration[0,9]{type_ref[0,3]}",
                     bug("Uninitialized value: name in VariableDeclaration::new")},
        DispatchCase{"FieldType", Step::VariableDeclaration,
                     "variable_declaration[0,9]{variable_name[0,3]}",
                     bug("Uninitialized value: type_n in VariableDeclaration::new")},
        DispatchCase{"FieldBothMissingReportsName", Step::VariableDeclaration,
                     "variable_declaration[0,9]",
                     bug("Uninitialized value: name in VariableDeclaration::new")},
        DispatchCase{"EnumerationName", Step::Enumeration, "enumeration[0,9]{close_bracket[8,9]}",
                     bug("Uninitialized value: name in Enumeration::new")},
        DispatchCase{"EnumValueName", Step::EnumValue, "enum_value[0,9]{comment[0,3]}",
                     bug("Uninitialized value: name in EnumValue::new")},
        DispatchCase{"VersionDigits", Step::Version, "version[0,9]{minor[0,5]{comment[0,2]}}",
                     bug("If Version node exists it should have a major and minor version")}),
    [](const auto& info) { return std::string(info.param.id); });

// Which error wins, and children that are ignored where others would be rejected.
INSTANTIATE_TEST_SUITE_P(
    Order, DispatchTest,
    ::testing::Values(
        // The first error ends the walk: the nameless type collection after it is never seen.
        DispatchCase{"FirstErrorWins", Step::File,
                     "Grammar[0,26]{interface[0,5]{method[0,3]} type_collection[5,10]}",
                     bug("Uninitialized value: name in Method::new")},
        // A type collection's missing name is tested only after its members.
        DispatchCase{"MembersBeforeMissingName", Step::TypeCollection,
                     "type_collection[0,9]{structure[1,5]}",
                     bug("Uninitialized value: name in Structure::new")},
        // Only the first digits of a version number are read.
        DispatchCase{"FirstDigitsDecide", Step::Version,
                     "version[0,9]{major[0,9]{digits[10,11] digits[0,3] type_ref[1,2]}}", "ok"},
        DispatchCase{"DigitsThatAreNoNumber", Step::Version,
                     "version[0,9]{major[0,5]{digits[0,3]}}",
                     "Could not convert 'abc' to an Integer."},
        // Annotations on parameter blocks are dropped unread; so are top-level blocks.
        DispatchCase{"ParamsIgnoreAnnotationBlock", Step::Method,
                     "method[0,9]{variable_name[0,1] output_params[2,9]{annotation_block[2,4]{"
                     "Grammar[2,3]}}}",
                     "ok"},
        DispatchCase{"TopLevelIgnoresBlocksAndBrackets", Step::File,
                     "Grammar[0,26]{package[0,3]{type_ref[0,1]} open_bracket[4,5] "
                     "annotation_block[5,6]{Grammar[5,6]} close_bracket[6,7] comment[7,9]}",
                     "ok"},
        DispatchCase{"VersionIgnoresAnnotationBlock", Step::Version,
                     "version[0,9]{annotation_block[0,2]{Grammar[0,1]} open_bracket[2,3] "
                     "major[3,5]{annotation_block[3,4] digits[10,12]}}",
                     "ok"}),
    [](const auto& info) { return std::string(info.param.id); });

// A root with no children must still give a successful file: the text is kept, there is no
// package, and every list is empty.
TEST(CollectTree, EmptyGrammarGivesEmptyFile) {
  const Publisher tree = tree_from_dump("Grammar[0,3]");
  // Unlike the other collectors, collect_fidl_file takes the source as a std::string; the result
  // keeps that text, and the check below reads it through source.
  Result<FidlFile> file = collect_fidl_file("abc", tree);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file.value().source, "abc");
  EXPECT_FALSE(file.value().package.has_value());
  EXPECT_TRUE(file.value().namespaces.empty());
  EXPECT_TRUE(file.value().import_models.empty());
  EXPECT_TRUE(file.value().interfaces.empty());
  EXPECT_TRUE(file.value().type_collections.empty());
}

// Two package nodes at the top level: the second is refused, and the message prints the first
// package as it is held.
TEST(CollectTree, SecondPackageShowsTheFirst) {
  const std::string source = "package a.b\npackage c";
  // package[0,11] spans "package a.b" and its type_ref[8,11] reads "a.b", which is split on the
  // dot into the path ["a", "b"] in the expected text; the second package's type_ref[20,21] reads
  // "c" and never appears in the message.
  const Publisher tree = tree_from_dump(
      "Grammar[0,21]{package[0,11]{type_ref[8,11]} package[12,21]{type_ref[20,21]}}");
  EXPECT_EQ(outcome(collect_fidl_file(source, tree)),
            "The Package: 'TODO' already exists.\n"
            "Package {\n"
            "    path: [\n"
            "        \"a\",\n"
            "        \"b\",\n"
            "    ],\n"
            "}");
}

// A second version block reports the one already held, in both containers.
TEST(CollectTree, SecondVersionShowsTheFirst) {
  const std::string source = "I 1 2 3";
  // The first version block, version[2,3] with major digits[2,3], reads major 1 and no minor, and
  // the message prints exactly that held value, including its start 2 and end 3.
  const std::string expected =
      "The Version: 'TODO' already exists.\n"
      "Version {\n"
      "    start_position: 2,\n"
      "    end_position: 3,\n"
      "    major: Some(\n"
      "        1,\n"
      "    ),\n"
      "    minor: None,\n"
      "}";
  // The second block sets only minor, from digits[6,7] which reads "3"; it is refused before that
  // value is stored, so "3" never shows up in the expected text.
  const char* versions =
      "version[2,3]{major[2,3]{digits[2,3]}} version[4,7]{minor[6,7]{digits[6,7]}}";
  // The interface is named by variable_name[0,1], which reads "I", and gets the same two version
  // blocks.
  EXPECT_EQ(outcome(collect_interface(
                source,
                tree_from_dump("interface[0,7]{variable_name[0,1] " + std::string(versions) + "}"),
                1, test_store())),
            expected);
  // The type collection must report the same message, word for word, as the interface above.
  EXPECT_EQ(
      outcome(collect_type_collection(
          source,
          tree_from_dump("type_collection[0,7]{variable_name[0,1] " + std::string(versions) + "}"),
          1, test_store())),
      expected);
}

// Both "in" blocks append to one list, so a name repeated across them clashes.
TEST(CollectTree, TwoInputBlocksShareOneList) {
  // Offsets in "m(T a)(T b)(T a)": the names sit at 4 ("a"), 9 ("b") and 14 ("a"), each inside its
  // own parenthesised block.
  const std::string source = "m(T a)(T b)(T a)";
  // Each block holds one declaration with type T and the name found at 4, 9 or 14 respectively.
  const char* block1 =
      "input_params[1,6]{variable_declaration[2,5]{type_ref[2,3] variable_name[4,5]}}";
  const char* block2 =
      "input_params[6,11]{variable_declaration[7,10]{type_ref[7,8] variable_name[9,10]}}";
  const char* block3 =
      "input_params[11,16]{variable_declaration[12,15]{type_ref[12,13] variable_name[14,15]}}";

  // With only the first two blocks the method spans [0,11], and both names land in
  // input_parameters.
  Result<Method> two = collect_method(
      source,
      tree_from_dump(std::string("method[0,11]{variable_name[0,1] ") + block1 + " " + block2 + "}"),
      1, test_store());
  ASSERT_TRUE(two.ok()) << two.error().message();
  // Two entries, in block order: a from the first block, then b from the second.
  ASSERT_EQ(two.value().input_parameters.size(), 2u);
  EXPECT_EQ(two.value().input_parameters[0].name, "a");
  EXPECT_EQ(two.value().input_parameters[1].name, "b");
  // No output_params node was given, so the out list stays empty.
  EXPECT_TRUE(two.value().output_parameters.empty());

  // The third block repeats "a" from the first block; because all blocks append to one list, the
  // clash is found across blocks.
  EXPECT_EQ(outcome(collect_method(source,
                                   tree_from_dump(std::string("method[0,16]{variable_name[0,1] ") +
                                                  block1 + " " + block2 + " " + block3 + "}"),
                                   1, test_store())),
            "The Field: 'a' already exists!");
}

// A later child supplying a field replaces the earlier value; so does a later block.
TEST(CollectTree, LastSupplierWins) {
  // Offsets in "ab@x:1@y:2": name a at 0, name b at 1, first annotation x:1 at 3 and 5, second
  // annotation y:2 at 7 and 9.
  const std::string source = "ab@x:1@y:2";
  // The first annotation block comes before both names and the second one after them, so both
  // kinds of field are supplied twice in one child list.
  Result<Interface> interface = collect_interface(
      source,
      tree_from_dump("interface[0,10]{annotation_block[2,6]{annotation[2,6]{annotation_name[3,4] "
                     "annotation_content[5,6]}} variable_name[0,1] variable_name[1,2] "
                     "annotation_block[6,10]{annotation[6,10]{annotation_name[7,8] "
                     "annotation_content[9,10]}}}"),
      1, test_store());
  ASSERT_TRUE(interface.ok()) << interface.error().message();
  // variable_name[1,2] comes after variable_name[0,1], so the name is "b" and not "a".
  EXPECT_EQ(interface.value().name, "b");
  // A single entry: the later block replaces the earlier one instead of being added to it.
  ASSERT_EQ(interface.value().annotations.size(), 1u);
  // Only the second block's annotation survives, name "y" with contents "2".
  EXPECT_EQ(interface.value().annotations[0].name, "y");
  EXPECT_EQ(interface.value().annotations[0].contents, "2");
  // The start and end come from the interface node's own span [0,10], not from any of its
  // children.
  EXPECT_EQ(interface.value().start_position, 0u);
  EXPECT_EQ(interface.value().end_position, 10u);
}

// Two major entries: the later one, digits[2,12], reads "4294967297", which is 2^32 + 1, and its
// low 32 bits are 1, the value the test expects.
TEST(CollectTree, VersionKeepsLastEntryAndLowBits) {
  const std::string source = "1 4294967297 7";
  Result<Version> version = collect_version(
      source,
      tree_from_dump("version[0,14]{major[0,1]{digits[0,1]} major[2,12]{digits[2,12]} "
                     "minor[13,14]{digits[13,14]}}"),
      1);
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(version.value().major, 1u);
  // minor comes from digits[13,14], which reads "7".
  EXPECT_EQ(version.value().minor, 7u);
}

// A method may take its name from a type_dec; an import without the wildcard node keeps false.
TEST(CollectTree, AlternativeSuppliers) {
  // Offsets in "m a.b \"f\"": m at 0, a.b at 2..5, and the quoted f at 6..9 with its quotes
  // included.
  const std::string source = "m a.b \"f\"";
  // With no variable_name child, type_dec[0,1] supplies the name, which reads "m".
  Result<Method> method =
      collect_method(source, tree_from_dump("method[0,1]{type_dec[0,1]}"), 1, test_store());
  ASSERT_TRUE(method.ok());
  EXPECT_EQ(method.value().name, "m");

  // type_ref[2,5] reads "a.b" and file_path[6,9] reads the quoted "f"; no wildcard node is given.
  Result<ImportNamespace> import = collect_import_namespace(
      source, tree_from_dump("import_namespace[0,9]{type_ref[2,5] file_path[6,9]}"), 1,
      test_store());
  ASSERT_TRUE(import.ok());
  EXPECT_FALSE(import.value().wildcard);
  // The span covers the quotes, but from holds only f, so the quote marks are dropped.
  EXPECT_EQ(import.value().from, "f");
  // as_vector turns imports into a vector of string views so that it can be compared with a vector
  // literal; "a.b" splits on the dot into two parts.
  EXPECT_EQ(as_vector(import.value().imports), (std::vector<std::string_view>{"a", "b"}));
}

}  // namespace
}  // namespace kelvane
