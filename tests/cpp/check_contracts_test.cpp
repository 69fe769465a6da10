// The contract checks (src/check/contracts.cpp): one small text per fault
// with the code and line it must give, and texts that must stay clean.
// Most cases put one transition (`$`) into a contract that mentions its
// method already.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checks.h"
#include "project/outline.h"
#include "project/resolve.h"

namespace kelvane::check {
namespace {

// Line 13 holds the transition `$`.
constexpr const char* kContract = R"(package p
typeCollection T { enumeration E { X } typedef Flag is Boolean }
interface I {
  attribute UInt8 a
  method m { in { Boolean ok UInt8 n } out { String s } }
  broadcast b { out { UInt8 v } }
  contract {
    vars { UInt8 count; Boolean ready; T.E e; T.Flag f; Boolean[] all }
    PSM {
      initial A
      state A {
        on respond m -> A
        $
      }
    }
  }
}
)";

// Checks contracts by loading each case text as a one-file project, running check_contracts alone,
// and comparing the findings with the expected code and line. Most texts come from
// with_transition, which replaces the single `$` of kContract with the given transition text. A
// case with an empty code must give no finding. Any other case must give exactly one finding, with
// that code on that line, a severity chosen from the code's first letter, and a non-empty span. A
// last test checks the wording of a message and a related location.
std::string with_transition(const std::string& transition) {
  std::string text = kContract;
  text.replace(text.find('$'), 1, transition);
  return text;
}

struct Case {
  const char* name;
  std::string text;
  const char* code;  // "" for a text that must stay clean
  // The line is 1-based and is ignored when code is empty.
  int line;
};

// This lets gtest print a failing case by its name instead of by its raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

int line_of(const std::string& text, std::uint32_t offset) {
  int line = 1;
  for (std::uint32_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

Findings contract_findings(const std::string& text) {
  std::string buffer = text;
  std::shared_ptr<const project::Outline> outline = project::load_outline(buffer, nullptr, true);
  // EXPECT rather than ASSERT, so a text that fails to parse is named as the cause while findings
  // are still computed.
  EXPECT_TRUE(outline != nullptr && !outline->syntax_errors) << "the text has a syntax error";
  std::vector<project::ProjectFile> files(1);
  // The single file has no import targets.
  files[0].outline = outline;
  const project::ProjectIndex index(std::move(files), 1);
  Findings out;
  check_contracts(index, out, nullptr);
  return out;
}

class ContractCheck : public testing::TestWithParam<Case> {};

TEST_P(ContractCheck, GivesItsCodeAtItsLine) {
  const Case& c = GetParam();
  const Findings found = contract_findings(c.text);
  std::vector<std::string> got;
  for (const Finding& f : found) {
    got.push_back(std::string(f.code) + ":" + std::to_string(line_of(c.text, f.start)) + " " + f.message);
  }
  // An empty code string marks a text that must stay clean. On failure, every finding is printed.
  if (*c.code == '\0') {
    EXPECT_TRUE(found.empty()) << testing::PrintToString(got);
    return;
  }
  // ASSERT stops before found[0] is read when the count differs. The message lists each finding as
  // code:line message.
  ASSERT_EQ(found.size(), 1u) << testing::PrintToString(got);
  EXPECT_EQ(found[0].code, c.code) << got[0];
  EXPECT_EQ(line_of(c.text, found[0].start), c.line) << got[0];
  // A code starting with 'E' is an error and any other is a warning, so W351 is expected as
  // Severity::Warning.
  EXPECT_EQ(found[0].severity, c.code[0] == 'E' ? Severity::Error : Severity::Warning);
  // The span must be non-empty.
  EXPECT_LT(found[0].start, found[0].end);
}

const Case kCases[] = {
    // Guards and conditions that are not Boolean.
    {"enumerator_guard", with_transition("on call m [T.E.X] -> A"), "E350", 13},
    {"type_guard", with_transition("on call m [T.E] -> A"), "E350", 13},
    {"basic_type_guard", with_transition("on call m [UInt8] -> A"), "E350", 13},
    {"errorval_guard", with_transition("on error m [errorval] -> A"), "E350", 13},
    {"errordef_guard", with_transition("on error m [errordef.X] -> A"), "E350", 13},
    {"integer_guard", with_transition("on call m [1] -> A"), "E350", 13},
    {"string_guard", with_transition("on call m ['yes'] -> A"), "E350", 13},
    {"arithmetic_guard", with_transition("on call m [(count * 2)] -> A"), "E350", 13},
    {"integer_variable_guard", with_transition("on call m [count] -> A"), "E350", 13},
    {"enumeration_variable_guard", with_transition("on call m [e] -> A"), "E350", 13},
    {"array_variable_guard", with_transition("on call m [all] -> A"), "E350", 13},
    {"integer_argument_guard", with_transition("on call m [n] -> A"), "E350", 13},
    {"if_condition", with_transition("on call m -> A {\n if (count) ready = true }"), "E350", 14},
    // Assignments.
    {"assign_to_argument", with_transition("on call m -> A { ok = true }"), "E351", 13},
    {"assign_to_unknown", with_transition("on call m -> A { if (ready) { other = 1 } }"), "E351", 13},
    {"assign_to_attribute", with_transition("on call m -> A { I.a = 1 }"), "E351", 13},
    // Triggers and states.
    {"missing_method", with_transition("on call nothing -> A"), "E352", 13},
    {"broadcast_called", with_transition("on call b -> A"), "E352", 13},
    {"method_signalled", with_transition("on signal m -> A"), "E352", 13},
    {"method_set", with_transition("on set m -> A"), "E352", 13},
    {"unknown_selector", with_transition("on call m:other -> A"), "E352", 13},
    {"missing_target", with_transition("on call m -> B"), "E353", 13},
    {"missing_initial",
     "package p interface I { method m { }\n contract { PSM {\n initial Z state A { on call m -> A } } } }",
     "E353", 3},
    {"overloads_without_selector",
     "package p interface I { method o:x { } method o:y { }\n contract { PSM { initial A state A {\n"
     " on call o:x -> A on call o:y -> A\n on call o -> A } } } }",
     "E354", 4},
    {"state_twice",
     "package p interface I { method m { }\n contract { PSM { initial A state A { on call m -> A }\n"
     " state A { } } } }",
     "E355", 3},
    // Warnings.
    {"method_never_mentioned",
     "package p interface I { method m { }\n method unused { }\n"
     " contract { PSM { initial A state A { on call m -> A } } } }",
     "W350", 2},
    {"both_unguarded", with_transition("on respond m -> A"), "W351", 13},
    {"one_unguarded", with_transition("on respond m [ready] -> A"), "W351", 13},
    {"same_guard", with_transition("on call m [ready] -> A on call m [ ready ] -> A"), "W351", 13},
    {"contract_before_members",
     "package p interface I { method m { }\n contract { PSM { initial A state A { on call m -> A "
     "on call late -> A } } }\n method late { } }",
     "W352", 2},
    // Valid contracts stay clean.
    {"boolean_guards",
     with_transition("on call m [ok && ready] -> A on call m [!ready] -> A on call m [(ready)] -> A "
                     "on call m [count > 1 || e == T.E.X] -> A on call m [true] -> A"),
     "", 0},
    {"typedef_and_field_guards_left_alone",
     with_transition("on call m [f] -> A on call m [s->x] -> A"), "", 0},
    {"different_guards_and_triggers",
     with_transition("on call m [ready] -> A on call m [!ready] -> A on signal b -> A "
                     "on set a -> A on update a -> A { count = count + 1 }"),
     "", 0},
    {"overloads_inherited_and_selected",
     "package p interface B { method m1 { } }\n"
     "interface I extends B { method m1:a { } method m1:c { } broadcast b1:a { } broadcast b1:b { }\n"
     " contract { PSM { initial idle state idle { on call m1 -> sending on call m1:c -> sending\n"
     " on signal b1:a -> idle } state sending { on respond m1:a -> idle on error m1:a -> idle } } } }",
     "", 0},
    {"error_keywords",
     "package p typeCollection TC { enumeration Errors { Error } }\n"
     "interface I { method f { error TC.Errors }\n contract { vars { TC.Errors saved; }\n"
     " PSM { initial s state s { on error f [errordef.Error == TC.Errors.Error] -> s\n"
     " on error f [errordef.Error == errorval] -> s on error f [errorval == saved] -> s } } } }",
     "", 0},
    {"state_variable_shares_an_attribute_name",
     "package p interface I { attribute UInt8 u method m { }\n contract { vars { UInt8 u }\n"
     " PSM { initial init state init { on set u -> init on call m -> init { u = 1 } } } } }",
     "", 0},
};

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Contracts, ContractCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The findings name the things involved and point at the other places.
TEST(ContractCheckMessages, NameTheThingsInvolved) {
  const Findings found =
      contract_findings(with_transition("on call m [T.E.X] -> A on respond m -> A"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "the guard `T.E.X` is not Boolean: it is the enumerator 'T.E.X'");
  EXPECT_EQ(found[1].code, "W351");
  ASSERT_EQ(found[1].related.size(), 1u);
  EXPECT_EQ(line_of(kContract, found[1].related[0].start), 12);
}

}  // namespace
}  // namespace kelvane::check
