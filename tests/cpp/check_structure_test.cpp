// The structural checks (src/check/structure*.cpp): one small project per
// kind of problem with the findings it must give, as `code@file:line`, and
// valid projects that must give none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/checks.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::check {
namespace {

using project::ProjectFile;

// The line (1-based) of byte offset `at` of `text`.
std::uint32_t line_of(std::string_view text, std::uint32_t at) {
  // Runs run_checks over small multi-file projects and compares a sorted one-line summary of the
  // findings with each case's expected string. index_of loads each text as an outline and resolves
  // each import declaration to the position of the text called fN.fidl, or to kNone. dump formats
  // every finding as code@file:line and sorts the items, so the order in which the checks report
  // does not matter. kCases and kValid share one test body, where an empty expected string demands
  // no finding. The line is one plus the '\n' count before at, and at must not exceed the text's
  // size.
  return 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// Files named f0.fidl, f1.fidl, ...: an import of "fN.fidl" names file N.
project::ProjectIndex index_of(const std::vector<std::string>& texts) {
  std::vector<ProjectFile> files;
  for (const std::string& text : texts) {
    // The file holds the loaded outline and an empty list of import targets.
    ProjectFile file{project::load_outline(text, nullptr, true), {}};
    // A text that fails to load still gets an entry, so file numbers keep matching text positions.
    if (file.outline != nullptr) {
      const project::Outline& o = *file.outline;
      for (const project::Decl& d : o.decls) {
        if (d.kind != project::DeclKind::Import) continue;
        // This is the import's path span, compared below with the generated file names.
        const std::string path(o.text(d.extra_start, d.extra_end));
        std::uint32_t target = project::kNone;
        // Every position is tried, so "f1.fidl" maps to 1, and a path naming no text keeps kNone.
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (path == std::string("f").append(std::to_string(i)).append(".fidl")) target = static_cast<std::uint32_t>(i);
        }
        // There is one target per import declaration, in declaration order.
        file.import_targets.push_back(target);
      }
    }
    files.push_back(std::move(file));
  }
  return project::ProjectIndex(std::move(files), 1);
}

// "E301@0:4 W302@1:2": every finding's code, file and line, sorted.
std::string dump(const std::vector<std::string>& texts) {
  const project::ProjectIndex index = index_of(texts);
  Findings findings;
  run_checks(index, findings);
  std::vector<std::string> items;
  for (const Finding& f : findings) {
    // f.file indexes texts, so every finding must name a file of the project.
    items.push_back(std::string(f.code) + "@" + std::to_string(f.file) + ":" +
                    std::to_string(line_of(texts[f.file], f.start)));
  }
  // The sort is by string, so "E301@0:10" sorts before "E301@0:9".
  std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) {
    // Items are separated by single spaces, and no findings gives the empty string.
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> files;
  // This is the whole dump string, or "" when the project must stay clean.
  const char* expected;
};

// This lets gtest print a case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StructureChecks : public testing::TestWithParam<Case> {};

TEST_P(StructureChecks, Findings) {
  EXPECT_EQ(dump(GetParam().files), GetParam().expected);
}

const Case kCases[] = {
    // Names.
    {"two_types_in_one_container",
     {"package a\ntypeCollection T {\n struct S { UInt8 x }\n enumeration S { A }\n}\n"},
     "E301@0:4"},
    {"two_containers_in_one_file",
     {"package a\ninterface I { }\ntypeCollection I { }\n"}, "E301@0:3"},
    {"two_attributes", {"package a\ninterface I {\n attribute UInt8 x\n attribute String x\n}\n"},
     "E301@0:4"},
    {"name_of_an_imported_namespace",
     {"package b\ntypeCollection C { struct T { UInt8 x } }\n",
      "package a\nimport b.* from \"f0.fidl\"\ntypeCollection C {\n struct T { UInt8 y }\n}\n"},
     "E302@1:3 E302@1:4"},
    {"second_anonymous_type_collection",
     {"package a\ntypeCollection { struct S { UInt8 x } }\ntypeCollection { }\n"},
     "E303@0:3"},
    // Enumerations.
    {"empty_enumeration", {"package a\ntypeCollection T {\n enumeration E { }\n}\n"},
     "E304@0:3"},
    {"enumerator_twice", {"package a\ntypeCollection T {\n enumeration E { A B\n A }\n}\n"},
     "E305@0:4"},
    {"enumerator_of_the_base",
     {"package a\ntypeCollection T {\n enumeration B { A }\n enumeration E extends B {\n A }\n}\n"},
     "E305@0:5"},
    {"inline_error_repeats_its_base",
     {"package a\ninterface I {\n enumeration B { A }\n method m { error extends B {\n A } }\n}\n"},
     "E305@0:5"},
    // Structs and unions.
    {"struct_without_fields", {"package a\ntypeCollection T {\n struct S { }\n}\n"},
     "E306@0:3"},
    {"union_without_fields", {"package a\ntypeCollection T {\n union U { }\n}\n"}, "E306@0:3"},
    {"field_of_the_base",
     {"package a\ntypeCollection T {\n struct B { UInt8 x }\n struct S extends B {\n String x }\n}\n"},
     "E307@0:5"},
    {"union_fields_of_one_type_through_a_typedef",
     {"package a\ntypeCollection T {\n typedef N is UInt8\n union U { UInt8 a\n N b }\n}\n"},
     "E308@0:5"},
    // Methods and broadcasts.
    {"argument_in_and_out",
     {"package a\ninterface I {\n method m { in { UInt8 x }\n out { UInt8 x } }\n}\n"},
     "E309@0:4"},
    {"argument_twice_in_a_broadcast",
     {"package a\ninterface I {\n broadcast b { out { UInt8 x\n String x } }\n}\n"}, "E309@0:4"},
    {"overloads_without_selectors",
     {"package a\ninterface I {\n method m { in { UInt8 x } }\n method m { in { String x } }\n}\n"},
     "W301@0:3 W301@0:4"},
    {"two_overloads_with_one_selector",
     {"package a\ninterface I {\n method m:s { in { UInt8 x } }\n method m:s { in { String x } }\n}\n"},
     "E310@0:4"},
    {"selector_without_overloading",
     {"package a\ninterface I {\n broadcast b:s { out { UInt8 x } }\n}\n"}, "W302@0:3"},
    // A derived interface overloads its bases' methods and broadcasts.
    {"selector_overloading_a_base_method_in_another_file",
     {"package a\nimport model \"f1.fidl\"\ninterface I extends J {\n method m:b { in { String x } }\n}\n",
      "package a\ninterface J {\n method m { in { UInt8 x } }\n}\n"},
     ""},
    {"overload_of_a_base_method_without_selector",
     {"package a\ninterface J {\n broadcast b { out { UInt8 x } }\n}\n"
      "interface I extends J {\n broadcast b { out { String x } }\n}\n"},
     "W301@0:6"},
    {"selector_of_a_base_method_that_a_derived_interface_overloads",
     {"package a\ninterface J {\n method m:a { in { UInt8 x } }\n}\n"
      "interface I extends J {\n method m:b { in { String x } }\n}\n"
      "interface K extends J {\n method n:c { in { String x } }\n}\n"},
     "W302@0:9"},
    {"selector_of_a_base_method_overloaded_two_levels_down_in_another_file",
     {"package a\ninterface J {\n method m:a { in { UInt8 x } }\n}\n",
      "package a\nimport model \"f0.fidl\"\ninterface I extends J { }\n"
      "interface K extends I {\n method m:b { in { String x } }\n}\n"},
     ""},
    {"selector_of_a_base_method_repeated",
     {"package a\ninterface J {\n method m:a { in { UInt8 x } }\n method m:b { in { UInt16 x } }\n}\n"
      "interface I extends J {\n method m:a { in { String x } }\n}\n"},
     "E310@0:7"},
    // Loops.
    {"interfaces_extending_in_a_circle",
     {"package a\ninterface I extends J { }\ninterface J extends I { }\n"}, "E311@0:2 E311@0:3"},
    {"struct_extending_itself",
     {"package a\ntypeCollection T {\n struct S extends S { UInt8 x }\n}\n"}, "E311@0:3"},
    {"structs_holding_each_other",
     {"package a\ntypeCollection T {\n struct S { R r }\n typedef R is Q\n struct Q { S s }\n}\n"},
     "E312@0:3 E312@0:4 E312@0:5"},
    {"typedefs_aliasing_each_other",
     {"package a\ntypeCollection T {\n typedef A is B\n typedef B is A\n}\n"},
     "E312@0:3 E312@0:4"},
    {"array_of_itself", {"package a\ntypeCollection T {\n array A of A\n}\n"}, "E312@0:3"},
    {"loop_across_files",
     {"package a\nimport model \"f1.fidl\"\ntypeCollection T {\n struct S { b.U.R r }\n}\n",
      "package b\nimport model \"f0.fidl\"\ntypeCollection U {\n struct R { a.T.S s }\n}\n"},
     "E312@0:4 E312@1:4"},
    // Visibility.
    {"interface_type_used_by_another_interface",
     {"package a\ninterface I { struct S { UInt8 x } }\ninterface J {\n attribute I.S s\n}\n"},
     "E313@0:4"},
    {"interface_type_used_by_a_type_collection",
     {"package a\ninterface I { enumeration E { A } }\ntypeCollection T {\n enumeration F extends I.E { B }\n}\n"},
     "E313@0:4"},
    {"interface_constant_used_by_a_type_collection",
     {"package a\ninterface I { const UInt8 C = 1 }\ntypeCollection T {\n const UInt8 D = 2 * a.I.C\n"
      " enumeration E { X = I.C }\n}\n"},
     "E313@0:4 E313@0:5"},
    {"public_in_a_type_collection",
     {"package a\ntypeCollection T {\n public struct S { UInt8 x }\n}\n"}, "W303@0:3"},
};

// gtest joins the instantiation prefix to each name, so kCases and kValid may not repeat a name
// within themselves.
INSTANTIATE_TEST_SUITE_P(Cases, StructureChecks, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Valid Franca that uses what the checks look at: nothing to report.
const Case kValid[] = {
    {"whole_language",
     {R"(package a
typeCollection T {
  struct Node { Node[] children  Nodes more  NodeMap byName }
  array Nodes of Node
  map NodeMap { String to Node }
  struct Base polymorphic { }
  struct Derived extends Base { }
  struct Plain extends Derived { UInt8 x }
  typedef Id is UInt32
  union U { Id id  Id[] ids  String name  Node node }
  union V extends U { Boolean flag }
  enumeration E { A B }
  enumeration F extends E { C }
}
typeCollection { struct Anonymous { UInt8 x } }
interface I {
  version { major 1 minor 0 }
  attribute T.E e
  public struct Shared { UInt8 x }
  struct Own { UInt8 x }
  enumeration Errors { FAILED }
  method get:byId { in { UInt32 id } out { T.Node node } error Errors }
  method get:byName { in { String name } out { T.Node node } error extends Errors { MISSING } }
  method other { in { Own own } }
  broadcast changed:one { out { UInt8 x } }
  broadcast changed:two { out { String x } }
}
interface J extends I {
  attribute Own own
  attribute I.Own again
}
typeCollection W { struct UsesShared { I.Shared s } }
)"},
     ""},
    {"constant_names_the_interface_may_use",
     {"package a\ninterface I { const UInt8 C = 1 const String S = \"I.C\" }\n"
      "interface J extends I { const UInt8 D = I.C + C }\n"
      "typeCollection T { struct P { UInt8 C } const P p = { C: 1 } const UInt8 Q = p -> C }\n"},
     ""},
    {"interface_whose_base_is_not_found",
     {"package a\ninterface I { struct S { UInt8 x } }\n"
      "interface J extends Missing { attribute I.S s }\n"},
     ""},
    {"empty_types_whose_base_is_not_found",
     {"package a\ntypeCollection T {\n enumeration E extends Missing { }\n"
      " struct S extends Missing { }\n union U extends Missing { }\n}\n"},
     ""},
    {"same_names_in_other_places",
     {"package a\ntypeCollection T { struct S { UInt8 x } enumeration E { x } }\n"
      "typeCollection U { struct S { UInt8 x } }\n"
      "interface I { method m { in { UInt8 x } } method n { in { UInt8 x } } }\n",
      "package b\nimport a.* from \"f0.fidl\"\ntypeCollection V { struct S { a.T.S s } }\n"},
     ""},
};

// kValid uses the same test body as kCases, with every expected string empty.
INSTANTIATE_TEST_SUITE_P(Valid, StructureChecks, testing::ValuesIn(kValid),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvane::check
