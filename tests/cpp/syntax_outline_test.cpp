// Outlines (built from the whole-language syntax tree): for every real text
// the module loads, rows that lead to its records; for the constructs only
// the whole language has, the rows of a table; loading in either language,
// with the module's verdict, syntax errors or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/project_pipeline.h"
#include "common/utf8.h"
#include "project/outline.h"

namespace kelvane::project {
namespace {

namespace fs = std::filesystem;

// kind:name^parent per declaration (=value, =selector or =guard when it has
// one, !flags, ~trigger), then ref:text[]^owner@container/role per reference (no /role for
// a type): everything but the spans, which the two outlines take from
// different places (records and text, or the syntax tree).
std::string rows(const Outline& outline) {
  std::string out;
  // Declarations are written first, in the outline's order, separated by single spaces. A
  // declaration's ^ number is the index of its parent in this same list, so "parameter:t^3" hangs
  // under the fourth declaration.
  for (const Decl& d : outline.decls) {
    if (!out.empty()) out += ' ';
    out += kDeclKindNames[static_cast<int>(d.kind)];
    // The name is written only when its span is non-empty. An anonymous typeCollection therefore
    // prints as "typeCollection", and a broken attribute as "attribute^1#1".
    if (d.name_end > d.name_start) out += ':' + std::string(outline.name(d));
    // An import writes its quoted file text straight after the name, with no '=', as in
    // import:a.b"x.fidl".
    if (d.kind == DeclKind::Import) out += '"' + std::string(outline.text(d.extra_start, d.extra_end)) + '"';
    // Annotations never get '=' even when they have extra text, so an annotation row shows only
    // its name and parent.
    if (d.kind != DeclKind::Import && d.kind != DeclKind::Annotation && d.extra_end > d.extra_start)
      out += '=' + std::string(outline.text(d.extra_start, d.extra_end));
    // Flags are written in bit order, not source order. Source order "noSubscriptions readonly
    // noRead" prints as !readonly!no_read!no_subscriptions.
    for (int bit = 0; bit < kDeclFlagCount; ++bit) {
      if (d.flags & (1u << bit)) out += '!' + std::string(kDeclFlagNames[bit]);
    }
    if (d.trigger != TriggerKind::None) out += '~' + std::string(kTriggerKindNames[static_cast<int>(d.trigger)]);
    // Top-level declarations such as package and interface have no parent and so no ^.
    if (d.parent != kNone) out += '^' + std::to_string(d.parent);
    // '#' shows the position among siblings of the same list only when it is not zero, as in
    // field:b^2#1 for the second field.
    if (d.list_index != 0) out += '#' + std::to_string(d.list_index);
  }
  for (const Ref& r : outline.refs) {
    // Every reference follows all declarations. It shows its text, then [] when it is an array
    // type, the owning declaration's index after ^, and the container's index after @. For
    // example, ref:V[]^3@1/value is owned by declaration 3 inside declaration 1.
    out += " ref:" + std::string(outline.text(r)) + (r.is_array ? "[]" : "") + '^' +
           std::to_string(r.owner) + '@' + std::to_string(r.container);
    // A role is written only when it is not Type, so plain type references end at the container
    // number.
    if (r.role != RefRole::Type) out += '/' + std::string(kRefRoleNames[static_cast<int>(r.role)]);
  }
  return out;
}

fs::path corpus_dir() {
  // The environment variable, when set, overrides the corpus directory fixed at build time.
  if (const char* dir = std::getenv("KELVANE_SHARED_CORPUS")) return dir;
  return KELVANE_CORPUS_DIR;
}

std::vector<fs::path> fidl_files() {
  const fs::path root = fs::path(KELVANE_SOURCE_DIR);
  std::vector<fs::path> files;
  // Missing directories are skipped, and the combined list is sorted so files are visited in a
  // stable order across runs and platforms.
  for (const fs::path& dir : {root / "examples", root / "bench", corpus_dir()}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".fidl") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps every byte as stored, so the outline sees the exact file text.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every real file: the outline's invariants (spans inside the text, parents
// first and around their children), syntax errors or not; the module's
// language gives an outline, with the same rows, exactly to the files the
// module loads.
TEST(SyntaxOutline, BothLanguagesOnRealFiles) {
  int loaded = 0;
  int whole_language = 0;
  for (const fs::path& path : fidl_files()) {
    SCOPED_TRACE(path.string());
    const std::string text = read_bytes(path);
    // Files that are not valid UTF-8 are skipped, so only valid UTF-8 texts are outlined here.
    if (!is_valid_utf8(text)) continue;
    // The last argument true asks for the whole-language outline, which the test requires for
    // every file, syntax errors or not. Passing nullptr means the rejected text is not collected.
    const std::shared_ptr<const Outline> whole = load_outline(text, nullptr, true);
    ASSERT_NE(whole, nullptr);
    fuzz::check_outline(*whole);
    // The verdict is taken from the whole outline's text buffer, independently of the second load,
    // so the two can be compared.
    const bool accepted = module_verdict(whole->text_buffer).accepted;
    const std::shared_ptr<const Outline> module = load_outline(text);
    // The default load gives an outline exactly when the verdict accepts the file, and null
    // otherwise.
    ASSERT_EQ(module != nullptr, accepted);
    if (module != nullptr) {
      // Rows leave out spans, so a module outline and a tree outline of the same file must produce
      // equal rows even though their spans come from different places.
      EXPECT_EQ(rows(*module), rows(*whole));
      EXPECT_EQ(module->package, whole->package);
      ++loaded;
    } else {
      ++whole_language;
    }
  }
  EXPECT_GE(loaded, 7);  // at least the example project
  // The counts are only printed, not asserted beyond the lower bound above.
  std::cout << "module-loaded files: " << loaded << ", others: " << whole_language << "\n";
}

TEST(SyntaxOutline, WholeLanguageRows) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // Rows list declarations by kind order, not always source order. For example, the module-kinds
  // case writes enumeration, struct, typedef but expects typedef, struct, enumeration. In the
  // first case, package is 0, interface 1, broadcast 2, out 3 and parameter 4. That makes
  // parameter:t^3 a child of out, annotation:d^4 a child of the parameter, and ref:T^4@1 owned by
  // the parameter inside the interface.
  const Case cases[] = {
      {"broadcast: an out block of parameters",
       "package p interface I { broadcast b:sel selective { out { <** @d: x **> T t } } }",
       "package:p interface:I broadcast:b=sel!selective^1 out^2 parameter:t^3 annotation:d^4 ref:T^4@1"},
      {"union: fields with their types",
       "package p typeCollection T { union U extends V { Int8 a String[] b } }",
       "package:p typeCollection:T union:U^1 field:a^2 field:b^2#1 ref:V^2@1/base ref:Int8^3@1 "
       "ref:String[]^4@1"},
      {"array, map (key then value) and constant, in an anonymous type collection",
       "package p typeCollection { map M { K to V[] } array A of UInt8 const Boolean c = true }",
       "package:p typeCollection array:A^1 map:M^1 constant:c=true^1 "
       "ref:UInt8^2@1/element ref:K^3@1/key ref:V[]^3@1/value ref:Boolean^4@1"},
      {"method error: inline enumerators, or a reference",
       "package p interface I { method m { in { A a } error extends E { X = 1, Y } } "
       "method n { error Errs } }",
       "package:p interface:I method:m^1 in^2 parameter:a^3 error^2 enumerator:X=1^5 "
       "enumerator:Y^5#1 method:n^1#1 error^8 ref:A^4@1 ref:E^5@1/base ref:Errs^9@1/error"},
      {"imports, escaped names; a ranged Integer names nothing",
       "package p import a.b.* from 'x.fidl' import model \"y.fidl\" "
       "interface ^in extends B { attribute Integer(0, 9) ^version readonly }",
       "package:p import:a.b\"x.fidl\" import\"y.fidl\" interface:in attribute:version!readonly^3 "
       "ref:B^3@3/base"},
      {"module kinds in the module's order: typedefs, structs, enumerations",
       "package p <** @description: t **> typeCollection T { version { major 1 minor 0 } "
       "enumeration E extends F { A = 1 + 2 } struct S polymorphic { D d } typedef D is Int32 }",
       "package:p typeCollection:T annotation:description^1 version^1 typedef:D^1 "
       "struct:S!polymorphic^1 field:d^5 enumeration:E^1 enumerator:A=1 + 2^7 ref:Int32^4@1 "
       "ref:D^6@1 ref:F^7@1/base"},
      {"members after a contract; the contract last among them",
       "package p interface I { method m { } contract { PSM { initial s state s { } } } "
       "const UInt8 c = 1 }",
       "package:p interface:I constant:c=1^1 method:m^1 contract^1 state:s^4 ref:UInt8^2@1 "
       "ref:s^4@1/initial"},
      {"contract: variables, states, transitions with trigger kind, guard, trigger and target",
       "package p interface I { method m:a { } contract { vars { UInt8 n = 0; Boolean[] f } "
       "PSM { initial A state A { on call m : a [n == 0] -> B { n = 1 } on set ^x -> A } "
       "state B { on signal b -> } } } }",
       "package:p interface:I method:m=a^1 contract^1 variable:n=0^3 variable:f^3#1 state:A^3 "
       "transition=n == 0~call^6 transition~set^6#1 state:B^3#1 transition~signal^9 "
       "ref:A^3@1/initial ref:UInt8^4@1 ref:Boolean[]^5@1 ref:m : a^7@1/trigger ref:B^7@1/target "
       "ref:x^8@1/trigger ref:A^8@1/target ref:b^10@1/trigger"},
      {"interface base and managed interfaces; flags of attributes, methods, types",
       "package p interface I extends a.B manages C, d.E { "
       "attribute T[] x noSubscriptions readonly noRead attribute T readonly "
       "method m:s1 fireAndForget { } method n { } broadcast b { } "
       "public struct S extends R { } public enumeration N { } public map M { K to V } "
       "public array A of T public typedef D is T union U { } }",
       "package:p interface:I typedef:D!public^1 array:A!public^1 struct:S!public^1 union:U^1 "
       "enumeration:N!public^1 map:M!public^1 attribute:x!readonly!no_read!no_subscriptions^1 "
       "attribute:readonly^1#1 method:m=s1!fire_and_forget^1 method:n^1#1 broadcast:b^1 "
       "ref:a.B^1@1/base ref:C^1@1/manages ref:d.E^1@1/manages ref:T^2@1 ref:T^3@1/element "
       "ref:R^4@1/base ref:K^7@1/key ref:V^7@1/value ref:T[]^8@1 ref:T^9@1"},
      {"constant initializers and enumerator expressions keep their text",
       "package p typeCollection T { const S s = { a: [1, 2], b: \"x\" } "
       "const M m = [1 => 'one'] enumeration E { A = 0x10, B = A * -2 C } }",
       "package:p typeCollection:T enumeration:E^1 enumerator:A=0x10^2 enumerator:B=A * -2^2#1 "
       "enumerator:C^2#2 constant:s={ a: [1, 2], b: \"x\" }^1 constant:m=[1 => 'one']^1#1 "
       "ref:A^4@1/expression ref:S^6@1 ref:M^7@1"},
      {"names in values are references of their constant or enumerator",
       "package p interface I { const S s = { a: [K, p.T.K], b: E.A->x + ^c } "
       "method m { error extends F { X = Y } } }",
       "package:p interface:I constant:s={ a: [K, p.T.K], b: E.A->x + ^c }^1 method:m^1 "
       "error^3 enumerator:X=Y^4 ref:S^2@1 ref:K^2@1/expression ref:p.T.K^2@1/expression "
       "ref:E.A^2@1/expression ref:c^2@1/expression ref:F^4@1/base ref:Y^5@1/expression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The syntax-tree outline is built straight from the text, with no module step, and its
    // invariants are checked before its rows.
    const Outline outline = build_syntax_outline(c.text);
    fuzz::check_outline(outline);
    EXPECT_EQ(rows(outline), c.expected);
  }
}

// What loading gives: in the module's language an outline only for a text
// the module loads (its verdict kept); in the whole language the outline of
// the syntax tree of any text, syntax errors or not, with the module's verdict
// left to module_verdict, which tells the grammar's refusal from the
// collection's.
TEST(SyntaxOutline, LoadGivesTheTreeOutlineAndTheModuleVerdict) {
  // A refusal is either by the grammar, shown as parse_failed, or by the collection step, shown as
  // a present collection value. kAccepted means neither.
  enum Verdict { kAccepted, kGrammar, kCollection };
  struct Case {
    const char* name;
    const char* text;
    Verdict verdict;
    bool syntax_errors;
    const char* rows;  // of the whole-language outline
  };
  const Case cases[] = {
      {"module text", "package p interface I { attribute UInt8 a }", kAccepted, false,
       "package:p interface:I attribute:a^1 ref:UInt8^2@1"},
      {"broadcast", "package p interface I { broadcast b { } }", kGrammar, false,
       "package:p interface:I broadcast:b^1"},
      {"warning only", "package p typeCollection T { array A of UInt8[] }", kGrammar, false,
       "package:p typeCollection:T array:A^1 ref:UInt8[]^2@1/element"},
      {"unclosed interface", "package p interface I { broadcast b { }", kGrammar, true,
       "package:p interface:I broadcast:b^1"},
      {"two broken members between whole ones",
       "package p interface I { attribute UInt8 a method m { in { UInt8 } } "
       "struct S { UInt8 x } attribute = ; enumeration E { A } }\ntypeCollection T { typedef D is UInt8 }",
       kGrammar, true,
       // The broken members keep what they hold: an attribute without a type
       // or name, a parameter without a name.
       "package:p interface:I struct:S^1 field:x^2 enumeration:E^1 enumerator:A^4 attribute:a^1 "
       "attribute^1#1 method:m^1 in^8 parameter^9 typeCollection:T typedef:D^11 ref:UInt8^3@1 "
       "ref:UInt8^6@1 ref:UInt8^10@1 ref:UInt8^12@11"},
      {"module's collection error, front end fine", "package p interface I { }\ninterface I { }",
       kCollection, false, "package:p interface:I interface:I#1"},
      {"members after the contract: deprecated, not an error",
       "package p interface I { contract { PSM { initial s state s { } } } method m { } }",
       kGrammar, false, "package:p interface:I method:m^1 contract^1 state:s^3 ref:s^3@1/initial"},
  };
  // Stdout is captured for the whole loop; loading must print nothing, which the final check
  // enforces.
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rejected;
    // The module-language load returns null on refusal and then fills rejected with the whole
    // input text; on acceptance rejected stays empty.
    const std::shared_ptr<const Outline> module = load_outline(c.text, &rejected, false);
    ASSERT_EQ(module != nullptr, c.verdict == kAccepted);
    if (module != nullptr) {
      // An accepted module outline carries the module's verdict, and that verdict says accepted.
      ASSERT_TRUE(module->module.has_value());
      EXPECT_TRUE(module->module->accepted);
      EXPECT_EQ(rejected, "");
    } else {
      EXPECT_EQ(rejected, c.text);
    }

    // The whole-language load must succeed for every case, including the two with unclosed or
    // broken members.
    const std::shared_ptr<const Outline> whole = load_outline(c.text, nullptr, true);
    ASSERT_NE(whole, nullptr);
    fuzz::check_outline(*whole);
    EXPECT_EQ(whole->source(), c.text);
    // The whole-language outline holds no module verdict; that verdict is read separately through
    // module_verdict.
    EXPECT_FALSE(whole->module.has_value());
    EXPECT_EQ(whole->syntax_errors, c.syntax_errors);
    EXPECT_EQ(rows(*whole), c.rows);
    // For each case exactly one of accepted, parse_failed and a present collection holds, as each
    // of the three expectations checks against the case's verdict.
    const ModuleVerdict verdict = module_verdict(whole->text_buffer);
    EXPECT_EQ(verdict.accepted, c.verdict == kAccepted);
    EXPECT_EQ(verdict.parse_failed, c.verdict == kGrammar);
    EXPECT_EQ(verdict.collection.has_value(), c.verdict == kCollection);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace kelvane::project
