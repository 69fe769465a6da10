// Pretty rendering: text and path escapes, the twelve model records, and the
// writer API as a record type outside the model uses it.
#include "collect/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "record_lists.h"

namespace kelvane {
namespace {

// Golden texts are written as raw strings that start on their own line.
std::string golden(const char* text) {
  std::string s(text);
  // Exactly one leading newline is dropped, so a raw string opened as R"( followed by a line break
  // matches output that starts with the record name. An empty text stays empty, and a text not
  // starting with a newline comes back unchanged.
  if (!s.empty() && s.front() == '\n') s.erase(0, 1);
  return s;
}

// Each record is rendered into a fresh empty string, so the goldens start at column zero with
// nothing before the record name. The outside-model test renders into a prefilled string instead
// to show that render appends.
template <class R>
std::string rendered(const R& r) {
  std::string out;
  render(out, r);
  return out;
}

// One input and what each quoting function must produce for it. In this table the two expectations
// differ only where the input holds a single quote: the path form writes it as \' and the text
// form leaves it as it is.
struct EscapeCase {
  // Becomes the test's name suffix, so it must hold only letters, digits and underscores and be
  // unique within the table, as gtest requires.
  const char* name;
  std::string input;
  std::string text;  // append_quoted_text
  std::string path;  // append_quoted_path
};

const EscapeCase kEscapeCases[] = {
    {"plain", "abc", R"("abc")", R"("abc")"},
    {"empty", "", R"("")", R"("")"},
    {"printable_ascii_unchanged", " !#$%&()*+,-./09:;<=>?@AZ[]^_`az{|}~",
     R"(" !#$%&()*+,-./09:;<=>?@AZ[]^_`az{|}~")", R"(" !#$%&()*+,-./09:;<=>?@AZ[]^_`az{|}~")"},
    {"line_feed", "a\nb", R"("a\nb")", R"("a\nb")"},
    {"tab_and_carriage_return", "\t\r", R"("\t\r")", R"("\t\r")"},
    {"double_quote", "say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
    {"single_quote_only_in_paths", "it's", R"("it's")", R"("it\'s")"},
    {"backslash", "a\\b", R"("a\\b")", R"("a\\b")"},
    {"nul", std::string("a\0b", 3), R"("a\0b")", R"("a\0b")"},
    {"escape_char", "\x1B[0m", R"("\u{1b}[0m")", R"("\u{1b}[0m")"},
    {"other_controls", "\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")", R"("\u{1}\u{1f}\u{7f}")"},
    {"c1_control", "\xC2\x85", R"("\u{85}")", R"("\u{85}")"},
    {"printable_letters_unchanged", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
     "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"",
     "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
    {"combining_accent", "e\xCC\x81", R"("e\u{301}")", R"("e\u{301}")"},
    {"zero_width_space",
     "a\xE2\x80\x8B"
     "b",
     R"("a\u{200b}b")", R"("a\u{200b}b")"},
    {"no_break_space", "\xC2\xA0", R"("\u{a0}")", R"("\u{a0}")"},
    {"ideographic_space", "\xE3\x80\x80", R"("\u{3000}")", R"("\u{3000}")"},
    {"soft_hyphen_and_bom", "\xC2\xAD\xEF\xBB\xBF", R"("\u{ad}\u{feff}")", R"("\u{ad}\u{feff}")"},
    {"line_separator", "\xE2\x80\xA8", R"("\u{2028}")", R"("\u{2028}")"},
    {"private_use", "\xEE\x80\x80", R"("\u{e000}")", R"("\u{e000}")"},
    {"unassigned", "\xCD\xB8", R"("\u{378}")", R"("\u{378}")"},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")", R"("\u{10ffff}")"},
    // A letter by category, escaped because it extends graphemes.
    {"halfwidth_voiced_mark", "\xEF\xBE\x9E", R"("\u{ff9e}")", R"("\u{ff9e}")"},
    {"invalid_bytes",
     "a\xFF"
     "b\xE2\x82",
     R"("a\xFFb\xE2\x82")", R"("a\xFFb\xE2\x82")"},
    {"invalid_between_escapes", "dir/\xC3\xA9\n\xC0'", "\"dir/\xC3\xA9\\n\\xC0'\"",
     "\"dir/\xC3\xA9\\n\\xC0\\'\""},
};

// Each case runs twice, once as Text and once as Path. Each run appends into an empty string, so
// the expected value holds the surrounding double quotes and nothing else.
class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, Text) {
  std::string out;
  append_quoted_text(out, GetParam().input);
  EXPECT_EQ(out, GetParam().text);
}

TEST_P(EscapeTest, Path) {
  std::string out;
  append_quoted_path(out, GetParam().input);
  EXPECT_EQ(out, GetParam().path);
}

// The lambda gives every instance a readable name built from the case name, for example
// Render/EscapeTest.Path/backslash.
INSTANTIATE_TEST_SUITE_P(Render, EscapeTest, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Render, EscapeTableBoundaries) {
  // Only that the table version string is non-empty is checked; its value is not fixed here.
  EXPECT_FALSE(unicode_tables_version().empty());
  // Boundaries around the first ranges: U+0080..U+00A0 and U+00AD are escaped.
  EXPECT_TRUE(is_escaped_code_point(0x80));
  // Both sides of every range edge are probed, so an inclusive or exclusive end read the wrong way
  // shows up. 0xA0 is the last escaped point of the first range and 0xA1 the first one left alone.
  EXPECT_TRUE(is_escaped_code_point(0xA0));
  EXPECT_FALSE(is_escaped_code_point(0xA1));
  EXPECT_FALSE(is_escaped_code_point(0xAC));
  // 0xAC and 0xAE are left alone while 0xAD is escaped, so this range is a single code point.
  EXPECT_TRUE(is_escaped_code_point(0xAD));
  EXPECT_FALSE(is_escaped_code_point(0xAE));
  // Grapheme extenders below U+0300 do not exist; U+0300 starts the first block.
  EXPECT_FALSE(is_escaped_code_point(0x2FF));
  EXPECT_TRUE(is_escaped_code_point(0x300));
  // The top of the code space is escaped, which agrees with the highest_code_point escape case.
  EXPECT_TRUE(is_escaped_code_point(0x10FFFF));
}

// Aggregate order is start_position 10, end_position 42, major 1, minor absent, as the golden
// shows. It is shared by the stand-alone Version case and the version fields of both containers,
// so they all render the same nested block.
Version version_10_42() {
  return Version{10, 42, 1u, std::nullopt};
}

VariableDeclaration field_s() {
  // Aggregate order is start 90, end 100, no annotations, type "String", name "s", is_array true.
  // Several goldens nest this record, so changing it means changing all of them.
  return VariableDeclaration{90, 100, {}, "String", "s", true};
}

// render_it is a plain function pointer, so every lambda in the table must be captureless; each
// one builds its record only when its test runs.
struct RecordCase {
  const char* name;
  std::string (*render_it)();
  const char* expected;
};

// Every golden keeps one layout. The record name is followed by an opening brace and one field per
// line, indented four spaces, each with a trailing comma, the last one included. Empty lists show
// as []. An absent optional shows as None, and a present one as Some( on one line, the value one
// level deeper with a comma, then ),. Each nested record adds four more spaces.
const RecordCase kRecordCases[] = {
    {"version_from_example", [] { return rendered(version_10_42()); }, R"(
Version {
    start_position: 10,
    end_position: 42,
    major: Some(
        1,
    ),
    minor: None,
})"},
    {"package_with_empty_piece",
     [] {
       // The empty third piece is still written as "" with its own comma rather than being
       // dropped.
       return rendered(Package{list_of<TextView>({"org", "example", ""})});
     },
     R"(
Package {
    path: [
        "org",
        "example",
        "",
    ],
})"},
    {"annotation_escapes",
     [] {
       return rendered(Annotation{"@description", "A \"quoted\" it's\nline\t\xE2\x80\x8B"});
     },
     R"(
Annotation {
    name: "@description",
    contents: "A \"quoted\" it's\nline\t\u{200b}",
})"},
    {"variable_declaration_type_before_name",
     [] {
       // VariableDeclaration writes type_n before name, while TypeDef in the next case writes name
       // before type_n. In both, the golden order follows the aggregate order used here.
       return rendered(VariableDeclaration{5, 17, {}, "UInt8", "x", false});
     },
     R"(
VariableDeclaration {
    start_position: 5,
    end_position: 17,
    annotations: [],
    type_n: "UInt8",
    name: "x",
    is_array: false,
})"},
    {"typedef_name_before_type",
     [] {
       return rendered(TypeDef{1, 2, {}, "Speeds", "UInt16", true});
     },
     R"(
TypeDef {
    start_position: 1,
    end_position: 2,
    annotations: [],
    name: "Speeds",
    type_n: "UInt16",
    is_array: true,
})"},
    {"enum_value_absent",
     [] {
       // An empty optional value renders as None with no nested line.
       return rendered(EnumValue{3, 4, {}, "A", std::nullopt});
     },
     R"(
EnumValue {
    start_position: 3,
    end_position: 4,
    annotations: [],
    name: "A",
    value: None,
})"},
    {"enum_value_zero",
     [] {
       // Zero is a present value and renders as Some( 0 ), so zero is never confused with absence.
       return rendered(EnumValue{3, 8, {}, "B", 0u});
     },
     R"(
EnumValue {
    start_position: 3,
    end_position: 8,
    annotations: [],
    name: "B",
    value: Some(
        0,
    ),
})"},
    {"enum_value_largest",
     [] {
       // Both positions are the largest 32-bit value, 4294967295, and the value is the largest
       // 64-bit one, 18446744073709551615. Both are written in full decimal, with no sign and no
       // wrapping.
       return rendered(EnumValue{
           4294967295u, 4294967295u, {}, "Max", std::numeric_limits<std::uint64_t>::max()});
     },
     R"(
EnumValue {
    start_position: 4294967295,
    end_position: 4294967295,
    annotations: [],
    name: "Max",
    value: Some(
        18446744073709551615,
    ),
})"},
    {"attribute",
     [] {
       return rendered(Attribute{50, 70, {}, "speed", "UInt32"});
     },
     R"(
Attribute {
    start_position: 50,
    end_position: 70,
    annotations: [],
    name: "speed",
    type_n: "UInt32",
})"},
    {"method_with_empty_output",
     [] {
       // The empty output list renders as [] on one line, while the single input nests a whole
       // VariableDeclaration eight spaces deep.
       return rendered(Method{130, 200, {}, "m", list_of({field_s()}), {}});
     },
     R"(
Method {
    start_position: 130,
    end_position: 200,
    annotations: [],
    name: "m",
    input_parameters: [
        VariableDeclaration {
            start_position: 90,
            end_position: 100,
            annotations: [],
            type_n: "String",
            name: "s",
            is_array: true,
        },
    ],
    output_parameters: [],
})"},
    {"structure_with_annotated_field",
     [] {
       VariableDeclaration f = field_s();
       // A copy of field_s gets one annotation, so the Annotation record lands three levels down
       // at sixteen spaces and the shared helper stays unannotated for the other cases.
       f.annotations = list_of<Annotation>({{"@description", "d"}});
       return rendered(Structure{80, 120, {}, "S", list_of({f})});
     },
     R"(
Structure {
    start_position: 80,
    end_position: 120,
    annotations: [],
    name: "S",
    contents: [
        VariableDeclaration {
            start_position: 90,
            end_position: 100,
            annotations: [
                Annotation {
                    name: "@description",
                    contents: "d",
                },
            ],
            type_n: "String",
            name: "s",
            is_array: true,
        },
    ],
})"},
    {"enumeration",
     [] {
       return rendered(Enumeration{0, 9, {}, "E", list_of<EnumValue>({{1, 2, {}, "A", 7u}})});
     },
     R"(
Enumeration {
    start_position: 0,
    end_position: 9,
    annotations: [],
    name: "E",
    values: [
        EnumValue {
            start_position: 1,
            end_position: 2,
            annotations: [],
            name: "A",
            value: Some(
                7,
            ),
        },
    ],
})"},
    {"type_collection_all_empty",
     [] {
       // Every list is empty and the version is absent, so each field shows its empty form: None
       // for the version and [] for the three lists.
       return rendered(TypeCollection{0, 25, {}, "Types", std::nullopt, {}, {}, {}});
     },
     R"(
TypeCollection {
    start_position: 0,
    end_position: 25,
    annotations: [],
    name: "Types",
    version: None,
    typedefs: [],
    structures: [],
    enumerations: [],
})"},
    {"type_collection_field_order",
     [] {
       // The field order is typedefs, structures, then enumerations, and the present version nests
       // a whole Version record inside Some( ) at eight spaces.
       return rendered(TypeCollection{0,
                                      99,
                                      {},
                                      "T",
                                      version_10_42(),
                                      list_of<TypeDef>({{1, 2, {}, "D", "X", false}}),
                                      list_of<Structure>({{3, 4, {}, "S", {}}}),
                                      list_of<Enumeration>({{5, 6, {}, "E", {}}})});
     },
     R"(
TypeCollection {
    start_position: 0,
    end_position: 99,
    annotations: [],
    name: "T",
    version: Some(
        Version {
            start_position: 10,
            end_position: 42,
            major: Some(
                1,
            ),
            minor: None,
        },
    ),
    typedefs: [
        TypeDef {
            start_position: 1,
            end_position: 2,
            annotations: [],
            name: "D",
            type_n: "X",
            is_array: false,
        },
    ],
    structures: [
        Structure {
            start_position: 3,
            end_position: 4,
            annotations: [],
            name: "S",
            contents: [],
        },
    ],
    enumerations: [
        Enumeration {
            start_position: 5,
            end_position: 6,
            annotations: [],
            name: "E",
            values: [],
        },
    ],
})"},
    {"nested_interface",
     [] {
       // The Interface is filled member by member. The golden shows the rendered order attributes,
       // structures, typedefs, methods, enumerations. typedefs is never assigned here and still
       // appears as [] between structures and methods.
       Interface i;
       i.start_position = 0;
       i.end_position = 300;
       i.annotations = list_of<Annotation>({{"@description", "x"}});
       i.name = "I";
       i.version = version_10_42();
       i.attributes = list_of<Attribute>({{50, 70, {}, "speed", "UInt32"}});
       i.structures = list_of<Structure>({{80, 120, {}, "S", list_of({field_s()})}});
       // Method m has no inputs and field_s as its only output, the mirror of
       // method_with_empty_output, so both parameter lists are exercised in each position.
       i.methods = list_of<Method>({{130, 200, {}, "m", {}, list_of({field_s()})}});
       i.enumerations = list_of<Enumeration>(
           {{210, 250, {}, "E", list_of<EnumValue>({{220, 230, {}, "A", 3u}})}});
       return rendered(i);
     },
     R"(
Interface {
    start_position: 0,
    end_position: 300,
    annotations: [
        Annotation {
            name: "@description",
            contents: "x",
        },
    ],
    name: "I",
    version: Some(
        Version {
            start_position: 10,
            end_position: 42,
            major: Some(
                1,
            ),
            minor: None,
        },
    ),
    attributes: [
        Attribute {
            start_position: 50,
            end_position: 70,
            annotations: [],
            name: "speed",
            type_n: "UInt32",
        },
    ],
    structures: [
        Structure {
            start_position: 80,
            end_position: 120,
            annotations: [],
            name: "S",
            contents: [
                VariableDeclaration {
                    start_position: 90,
                    end_position: 100,
                    annotations: [],
                    type_n: "String",
                    name: "s",
                    is_array: true,
                },
            ],
        },
    ],
    typedefs: [],
    methods: [
        Method {
            start_position: 130,
            end_position: 200,
            annotations: [],
            name: "m",
            input_parameters: [],
            output_parameters: [
                VariableDeclaration {
                    start_position: 90,
                    end_position: 100,
                    annotations: [],
                    type_n: "String",
                    name: "s",
                    is_array: true,
                },
            ],
        },
    ],
    enumerations: [
        Enumeration {
            start_position: 210,
            end_position: 250,
            annotations: [],
            name: "E",
            values: [
                EnumValue {
                    start_position: 220,
                    end_position: 230,
                    annotations: [],
                    name: "A",
                    value: Some(
                        3,
                    ),
                },
            ],
        },
    ],
})"},
};

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, RendersGolden) {
  // The expected raw string passes through golden() to lose the newline that follows R"(.
  EXPECT_EQ(GetParam().render_it(), golden(GetParam().expected));
}

// As with the escape table, each record case name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Render, RecordTest, testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A record type defined outside the model, rendered through the public writer
// API the way the Python layer renders its class records: an optional text, a
// path through a custom writer, a boolean, a list of texts and a nested record.
namespace outside {

// A single optional field is enough to show a nested record rendering both Some and None.
struct Leaf {
  std::optional<std::uint32_t> major;
};

// Each member is a different kind of field value: optional text, raw path bytes, a list of texts,
// a bool, an optional nested record and a list of nested records.
struct ClassRecord {
  std::optional<std::string> file_path;
  std::string from;  // path bytes
  std::vector<std::string> imports;
  bool wildcard = false;
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
};

void render(PrettyWriter& w, const Leaf& r) {
  // The name passed to record, not the C++ type name, is what the output shows, and the golden's
  // nested FidlLeaf blocks come from this overload.
  w.record("FidlLeaf", [&](PrettyWriter& f) { f.field("major", r.major); });
}

void render(PrettyWriter& w, const ClassRecord& r) {
  // The lambda receives the writer for the field block; each field call in it writes one indented
  // line, in the order of the calls.
  w.record("FidlClassRecord", [&](PrettyWriter& f) {
    f.field("file_path", r.file_path);
    // A lambda is passed as the field value so the bytes go through v.path, the path escaping.
    // That is why the golden shows it\'s with the quote escaped and the invalid byte as \xFF.
    f.field("from_", [&](PrettyWriter& v) { v.path(r.from); });
    f.field("imports", r.imports);
    f.field("wildcard", r.wildcard);
    f.field("leaf", r.leaf);
    f.field("leaves", r.leaves);
  });
}

TEST(RenderApi, RecordOutsideTheModel) {
  // The optional text and optional leaf are present, from holds a single quote and an invalid
  // byte, and the one leaf in leaves is default-built, so its major is absent.
  const ClassRecord present{"dir/a.fidl", "it's\xFF.fidl", {"org", "*"}, true, Leaf{2u}, {Leaf{}}};
  // The output starts with text already in it. The golden shows render appending after it, with
  // the record name continuing on the same line.
  std::string out = "prefix: ";
  // Inside namespace outside, an unqualified render would find only outside's overloads here, so
  // the string-taking entry point is named through kelvane.
  kelvane::render(out, present);
  EXPECT_EQ(out, kelvane::golden(R"(
prefix: FidlClassRecord {
    file_path: Some(
        "dir/a.fidl",
    ),
    from_: "it\'s\xFF.fidl",
    imports: [
        "org",
        "*",
    ],
    wildcard: true,
    leaf: Some(
        FidlLeaf {
            major: Some(
                2,
            ),
        },
    ),
    leaves: [
        FidlLeaf {
            major: None,
        },
    ],
})"));

  // Every optional is empty and every list is empty. from is a plain empty string, so it renders
  // as "" and not as None.
  const ClassRecord absent{std::nullopt, "", {}, false, std::nullopt, {}};
  EXPECT_EQ(kelvane::rendered(absent), kelvane::golden(R"(
FidlClassRecord {
    file_path: None,
    from_: "",
    imports: [],
    wildcard: false,
    leaf: None,
    leaves: [],
})"));
}

}  // namespace outside
}  // namespace kelvane
