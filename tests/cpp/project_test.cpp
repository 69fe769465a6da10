// The project model's native part (src/project/): outlines of loaded files
// and name resolution over several files. The fuzz seeds are replayed
// through the fuzz target's pipeline (fuzz/project_pipeline.h), which checks
// the outline and index invariants on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/project_pipeline.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::project {
namespace {

const std::filesystem::path kFuzzDir =
    std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz";

// A compact dump of an outline: kind@start-end:name, nested by parent.
std::string dump(const Outline& outline) {
  static const char* const kNames[] = {"package", "import", "interface", "tc", "version", "method",
                                       "in", "out", "attribute", "struct", "field", "parameter",
                                       "enum", "enumerator", "typedef", "annotation",
                                       "broadcast", "union", "map", "array", "const", "error",
                                       "contract", "state", "transition", "variable"};
  static_assert(std::size(kNames) == kDeclKindCount);
  std::string out;
  for (const Decl& d : outline.decls) {
    if (!out.empty()) out += ' ';
    out += kNames[static_cast<int>(d.kind)];
    out += '@' + std::to_string(d.start) + '-' + std::to_string(d.end);
    if (d.name_end > d.name_start) out += ':' + std::string(outline.name(d));
    if (d.parent != kNone) out += '^' + std::to_string(d.parent);
  }
  for (const Ref& r : outline.refs) {
    out += " ref:" + std::string(outline.text(r)) + (r.is_array ? "[]" : "") + '^' +
           std::to_string(r.owner);
  }
  return out;
}

TEST(ProjectOutline, Dumps) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"package a.b\nimport model \"x.fidl\"\n",
       "package@0-11:a.b import@12-33"},
      {"package p\ninterface I { attribute T [ ] t }",
       "package@0-9:p interface@10-43:I attribute@24-41:t^1 ref:T[]^2"},
      {"package p\ninterface I { method m { in { A a } out { <** @d: x **> B b } } }",
       // A member ends with its last token; the annotated parameter starts at "<**".
       "package@0-9:p interface@10-75:I method@24-73:m^1 in@35-45^2 parameter@40-43:a^3 "
       "out@46-71^2 parameter@52-69:b^5 annotation@56-62:d^6 ref:A^4 ref:B^6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::shared_ptr<const Outline> outline = load_outline(c.text);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(dump(*outline), c.expected);
  }
}

TEST(ProjectOutline, NothingForTextsThatDoNotLoad) {
  testing::internal::CaptureStdout();
  for (const char* text : {"package p\ninterface I {", "package p\ninterface I { }\ninterface I { }",
                           "package p\ntypeCollection { }"}) {
    EXPECT_EQ(load_outline(text), nullptr) << text;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no failure line
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every .fidl file of the example project and of the third-party corpus that
// the module loads: each row of its outline leads to the module's record of
// the same name (the tools find a declaration's record by its list_index).
TEST(ProjectOutline, RowsLeadToTheModuleRecordsOnRealFiles) {
  const std::filesystem::path root = kFuzzDir.parent_path();
  std::vector<std::filesystem::path> dirs = {root / "examples", root / "bench"};
  if (std::filesystem::is_directory(KELVANE_CORPUS_DIR)) dirs.emplace_back(KELVANE_CORPUS_DIR);
  int loaded = 0;
  for (const auto& dir : dirs) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".fidl") continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text(std::istreambuf_iterator<char>(in), {});
      if (!is_valid_utf8(text)) continue;
      const std::shared_ptr<const Outline> outline = load_outline(text);
      if (outline == nullptr) continue;
      fuzz::check_outline(*outline);
      EXPECT_TRUE(fuzz::check_against_records(*outline));
      ++loaded;
    }
  }
  EXPECT_GE(loaded, 7);  // at least the example project
}

TEST(ProjectFuzzReplay, SeedsAndRegressions) {
  for (const char* dir : {"seeds", "regressions"}) {
    for (const auto& path : files_in(kFuzzDir / dir)) {
      SCOPED_TRACE(path.string());
      std::ifstream in(path, std::ios::binary);
      fuzz::run_project_pipeline(
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
  }
}

}  // namespace
}  // namespace kelvane::project

namespace kelvane::project {
namespace {

// A project large enough to be resolved on several threads gives exactly the
// resolutions of one thread: every status, target and import used.
TEST(ProjectIndexThreads, AgreeWithOneThread) {
  std::vector<ProjectFile> files;
  constexpr std::uint32_t kFiles = 150;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::uint32_t next = (i + 1) % kFiles;
    std::string text = "package p" + std::to_string(i % 7) + "\n";
    text += "import p" + std::to_string(next % 7) + ".* from \"f" + std::to_string(next) + "\"\n";
    text += "typeCollection T" + std::to_string(i) + " {\n";
    text += "  struct S { UInt8 a  T" + std::to_string(next) + ".S b  Missing c  S d }\n";
    text += "  typedef A is T" + std::to_string((i + 3) % kFiles) + ".S\n}\n";
    std::shared_ptr<const Outline> outline = load_outline(text);
    ASSERT_NE(outline, nullptr) << text;
    files.push_back(ProjectFile{outline, {next}});
  }
  const ProjectIndex one(files, 1);
  const ProjectIndex several(files, 4);
  std::size_t resolved = 0;
  for (std::uint32_t f = 0; f < kFiles; ++f) {
    for (std::uint32_t r = 0; r < files[f].outline->refs.size(); ++r) {
      const Resolution& a = one.resolution(f, r);
      const Resolution& b = several.resolution(f, r);
      EXPECT_EQ(a.status, b.status) << f << ':' << r;
      EXPECT_EQ(a.target, b.target) << f << ':' << r;
      EXPECT_EQ(a.via, b.via) << f << ':' << r;
      resolved += a.status == RefStatus::Resolved;
    }
  }
  // Each file's own S, its import's S, and a typedef's target in a sibling
  // package resolve; "Missing" does not.
  EXPECT_GT(resolved, 2u * kFiles);
}

// References of every role resolve across files like type references; the
// base and the managed ones of an interface name interfaces (a type of the
// same name is not one), every other role a type (an interface is not one).
TEST(ProjectIndexRoles, ResolveAcrossFiles) {
  const std::string base =
      "package a.b\n"
      "interface Base { }\n"
      "interface Other { }\n"
      "typeCollection T { struct S { } union U { } enumeration E { X } struct Base { } }\n";
  const std::string derived =
      "package p\n"
      "import a.b.* from \"base.fidl\"\n"
      "interface I extends Base manages a.b.Other, Missing {\n"
      "  method m { error T.E }\n"
      "  method n { error extends T.E { Y } }\n"
      "}\n"
      "typeCollection C {\n"
      "  struct D extends T.S { }\n"
      "  union V extends T.U { }\n"
      "  enumeration F extends a.b.T.E { }\n"
      "  map M { T.S to T.E }\n"
      "  array A of T.U\n"
      "  struct W extends Other { }\n"
      "}\n";
  std::vector<ProjectFile> files;
  files.push_back(ProjectFile{load_outline(base, nullptr, true), {}});
  files.push_back(ProjectFile{load_outline(derived, nullptr, true), {0}});
  ASSERT_NE(files[0].outline, nullptr);
  ASSERT_NE(files[1].outline, nullptr);
  const ProjectIndex index(files);
  const Outline& outline = *files[1].outline;
  struct Case {
    const char* text;
    RefRole role;
    const char* target;  // the qualified name, or "" when unresolved
  };
  // In outline order: the interface's, then the type collection's members
  // in the module's order (typedefs, arrays, structs, unions, enumerations,
  // maps).
  const Case cases[] = {
      {"Base", RefRole::Base, "a.b.Base"},
      {"a.b.Other", RefRole::Manages, "a.b.Other"},
      {"Missing", RefRole::Manages, ""},
      {"T.E", RefRole::Error, "a.b.T.E"},
      {"T.E", RefRole::Base, "a.b.T.E"},
      {"T.U", RefRole::Element, "a.b.T.U"},
      {"T.S", RefRole::Base, "a.b.T.S"},
      {"Other", RefRole::Base, ""},
      {"T.U", RefRole::Base, "a.b.T.U"},
      {"a.b.T.E", RefRole::Base, "a.b.T.E"},
      {"T.S", RefRole::Key, "a.b.T.S"},
      {"T.E", RefRole::Value, "a.b.T.E"},
  };

  ASSERT_EQ(outline.refs.size(), std::size(cases));
  for (std::uint32_t r = 0; r < outline.refs.size(); ++r) {
    const Case& c = cases[r];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outline.text(outline.refs[r]), std::string_view(c.text));
    EXPECT_EQ(outline.refs[r].role, c.role);
    const Resolution& found = index.resolution(1, r);
    if (*c.target == '\0') {
      EXPECT_EQ(found.status, RefStatus::Unresolved);
    } else {
      ASSERT_EQ(found.status, RefStatus::Resolved);
      EXPECT_EQ(index.qualified_name(found.target), c.target);
      EXPECT_FALSE(found.not_imported);
    }
  }
}

// A derived interface sees the types of the interfaces it extends by their
// simple names, up the chain and across files; its own types and those of
// the package win, and bases that loop end the search.
TEST(ProjectIndexRoles, InterfacesSeeTheirBasesTypes) {
  const std::string base =
      "package a\n"
      "interface Root { struct R { } }\n"
      "interface Base extends Root { struct S { } union U { } }\n"
      "interface Loop1 extends Loop2 { }\n"
      "interface Loop2 extends Loop1 { }\n";
  const std::string derived =
      "package p\n"
      "import a.* from \"base.fidl\"\n"
      "interface I extends Base {\n"
      "  struct Own { S s  U u  R r  Own o  Nothing n }\n"
      "}\n"
      "interface J extends Loop1 { struct X { Nowhere n } }\n"
      "interface K { struct Y { S s } }\n";
  std::vector<ProjectFile> files;
  files.push_back(ProjectFile{load_outline(base, nullptr, true), {}});
  files.push_back(ProjectFile{load_outline(derived, nullptr, true), {0}});
  ASSERT_NE(files[0].outline, nullptr);
  ASSERT_NE(files[1].outline, nullptr);
  const ProjectIndex index(files);
  const Outline& outline = *files[1].outline;
  const std::pair<const char*, const char*> cases[] = {
      {"Base", "a.Base"}, {"S", "a.Base.S"}, {"U", "a.Base.U"}, {"R", "a.Root.R"}, {"Own", "p.I.Own"},
      {"Nothing", ""},    {"Loop1", "a.Loop1"}, {"Nowhere", ""},  {"S", ""},
  };
  ASSERT_EQ(outline.refs.size(), std::size(cases));
  for (std::uint32_t r = 0; r < outline.refs.size(); ++r) {
    const auto& [text, target] = cases[r];
    SCOPED_TRACE(std::to_string(r) + " " + text);
    EXPECT_EQ(outline.text(outline.refs[r]), std::string_view(text));
    const Resolution& found = index.resolution(1, r);
    if (*target == '\0') {
      EXPECT_NE(found.status, RefStatus::Resolved);
    } else {
      ASSERT_EQ(found.status, RefStatus::Resolved);
      EXPECT_EQ(index.qualified_name(found.target), target);
    }
  }
}

}  // namespace
}  // namespace kelvane::project

namespace kelvane::project {
namespace {

// A type or constant of an anonymous type collection is `package.Name`: found
// by its simple name from the whole package (other files under the usual
// import rules), through `import package.*`, and fully qualified. A named
// container's own type of the same name wins inside that container, where
// the simple name looks first; anywhere else `Both` is the anonymous one,
// since the named one must be written `Named.Both`.
TEST(ProjectIndexAnonymous, TypesResolveByPackageName) {
  const char* const texts[] = {
      // 0: the anonymous collection and its neighbours
      "package p\n"
      "typeCollection { struct A { } struct Both { } struct S { A a } }\n"
      "typeCollection Named { struct Both { } struct U { A a  Both b  p.Both c  Named.Both d } }\n"
      "interface I { attribute Both x }\n",
      // 1: the package, importing the file
      "package p\nimport model \"a.fidl\"\ntypeCollection B { struct X { A a  p.A b } }\n",
      // 2: the package, not importing it
      "package p\ntypeCollection C { struct Y { A a } }\n",
      // 3: another package, through a namespace import
      "package q\nimport p.* from \"a.fidl\"\ntypeCollection D { struct Z { A a  p.A b } }\n",
      // 4: another package, not importing it
      "package q\ntypeCollection E { struct W { A a  p.A b } }\n",
  };
  std::vector<ProjectFile> files;
  const std::vector<std::uint32_t> imports[] = {{}, {0}, {}, {0}, {}};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    files.push_back(ProjectFile{load_outline(texts[i], nullptr, true), imports[i]});
    ASSERT_NE(files.back().outline, nullptr) << texts[i];
  }
  const ProjectIndex index(files);
  struct Case {
    std::uint32_t file;
    const char* text;
    const char* target;  // the qualified name, or "" when unresolved
    bool not_imported;
  };
  const Case cases[] = {
      // (The interface's references come first in the outline.)
      {0, "Both", "p.Both", false},     // an interface of the file
      {0, "A", "p.A", false},           // the same collection
      {0, "A", "p.A", false},           // another container of the file
      {0, "Both", "p.Named.Both", false},
      {0, "p.Both", "p.Both", false},   // fully qualified
      {0, "Named.Both", "p.Named.Both", false},
      {1, "A", "p.A", false},           // another file of the package, imported
      {1, "p.A", "p.A", false},
      {2, "A", "p.A", true},            // not imported: found, but marked
      {3, "A", "p.A", false},           // `import p.*`
      {3, "p.A", "p.A", false},
      {4, "A", "", false},              // another package sees no simple name
      {4, "p.A", "p.A", true},
  };
  std::uint32_t next_ref[std::size(texts)] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " " + c.text);
    const Outline& outline = *files[c.file].outline;
    const std::uint32_t r = next_ref[c.file]++;
    ASSERT_LT(r, outline.refs.size());
    EXPECT_EQ(outline.text(outline.refs[r]), std::string_view(c.text));
    const Resolution& found = index.resolution(c.file, r);
    if (*c.target == '\0') {
      EXPECT_EQ(found.status, RefStatus::Unresolved);
      continue;
    }
    ASSERT_EQ(found.status, RefStatus::Resolved);
    EXPECT_EQ(index.qualified_name(found.target), c.target);
    EXPECT_EQ(found.not_imported, c.not_imported);
  }
  for (std::uint32_t f = 0; f < std::size(texts); ++f) {
    EXPECT_EQ(next_ref[f], files[f].outline->refs.size()) << f;
  }
  // The name table answers the qualified names; both imports are used.
  ASSERT_EQ(index.find("p.A").size(), 1u);
  EXPECT_EQ(index.find("p.A")[0].file, 0u);
  EXPECT_EQ(index.find("p.Both").size(), 1u);
  EXPECT_TRUE(index.unused_imports().empty());
  // Completion offers it by its simple name in a file that imports it.
  const std::vector<std::string> visible = index.visible_types(1, kNone);
  EXPECT_TRUE(std::binary_search(visible.begin(), visible.end(), "A"));
}

// The same `package.Name` in the anonymous collections of two files is a
// duplicate; the same simple name in two packages' is not.
TEST(ProjectIndexAnonymous, DuplicatesAcrossFiles) {
  const char* const texts[] = {
      "package p\ntypeCollection { struct A { } }\n",
      "package p\ntypeCollection { enumeration A { X } }\n",
      "package q\ntypeCollection { struct A { } }\n",
  };
  std::vector<ProjectFile> files;
  for (const char* text : texts) {
    files.push_back(ProjectFile{load_outline(text, nullptr, true), {}});
    ASSERT_NE(files.back().outline, nullptr) << text;
  }
  const ProjectIndex index(files);
  const std::vector<std::vector<Target>> groups = index.duplicates();
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 2u);
  EXPECT_EQ(groups[0][0].file, 0u);
  EXPECT_EQ(groups[0][1].file, 1u);
  EXPECT_EQ(index.qualified_name(groups[0][1]), "p.A");
}

}  // namespace
}  // namespace kelvane::project
