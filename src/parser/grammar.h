// The grammar: one definition per rule, in the order of the grammar tables,
// written with the combinators of peg.h. Nothing else lives here: the engine
// (var_name.h) checks with static_asserts that the rules its shortcuts were
// written for still have the shape those shortcuts assume.
//
// Included by the parse engine (parse.cpp) and by the parser tests.
#pragma once

#include "parser/peg.h"
#include "parser/rules.h"

namespace kelvane {

namespace grammar {

using peg::Cls;
using peg::FirstOf;
using peg::Lit;
using peg::NotBefore;
using peg::Opt;
using peg::Plus;
using peg::Rule;
using peg::Seq;
using peg::Star;
using peg::UpTo;

// Every rule is declared up front because the definitions name rules that come further down: GAP
// names comment and multiline_comment, type_ref names array, and number names hex.
struct Grammar;
struct annotation;
struct annotation_block;
struct annotation_content;
struct annotation_name;
struct array;
struct attribute;
struct binary;
struct close_bracket;
struct comment;
struct digits;
struct enum_value;
struct enumeration;
struct exponent;
struct file_path;
struct float_;
struct fraction;
struct hex;
struct import_model;
struct import_namespace;
struct input_params;
struct integer;
struct interface;
struct major;
struct method;
struct minor;
struct multiline_comment;
struct number;
struct open_bracket;
struct output_params;
struct package;
struct sign;
struct structure;
struct type_collection;
struct type_dec;
struct type_ref;
struct typedef_;
struct variable_declaration;
struct variable_name;
struct version;
struct wildcard;

// The rules below are laid out as a table, one definition per rule.
// clang-format off
// Fragments: matched in place, no node of their own. GAP and INLINE_GAP try
// multiline_comment before comment at every step, each through call_rule, so
// the comments they pass become children of the rule using the fragment.
struct GAP
    : Star<FirstOf<multiline_comment, comment, Lit<" ">, Lit<"\t">, Lit<"\r">, Lit<"\n">>> {};
// Like GAP, but without the line break, so the element it separates stays on one line (a multiline
// comment may still span lines). The number, exponent, array and enum_value rules use it.
struct INLINE_GAP : Star<FirstOf<multiline_comment, comment, Lit<" ">, Lit<"\t">, Lit<"\r">>> {};
// Ends each statement: trailing blanks and line comments, but neither block comments nor the line
// break itself, which the GAP that follows takes.
struct LINE_TAIL : Star<FirstOf<comment, Lit<" ">, Lit<"\t">, Lit<"\r">>> {};
// Whitespace only, with no comments. It is used around annotations and before `typedef`.
struct SPACING : Star<FirstOf<Lit<" ">, Lit<"\t">, Lit<"\r">, Lit<"\n">>> {};
// Plus<BLANK> separates a keyword from what follows on the same line, so `package` and its name
// cannot be split across lines.
struct BLANK : Cls<" \t"> {};
// Matches "a1_b" whole; "1a" fails, since the first byte must not be a digit.
struct IDENT : Seq<Cls<"A-Za-z_">, Star<Cls<"0-9A-Za-z_">>> {};

// Comments and brackets.
struct comment : Rule<Rules::comment, Seq<Lit<"//">, UpTo<Lit<"\n">>>> {};
struct multiline_comment
    : Rule<Rules::multiline_comment, Seq<Lit<"/*">, UpTo<Lit<"*/">>, Lit<"*/">>> {};
struct open_bracket : Rule<Rules::open_bracket, Lit<"{">> {};
struct close_bracket : Rule<Rules::close_bracket, Lit<"}">> {};

// Names and references.
struct variable_name : Rule<Rules::variable_name, IDENT> {};
// The same bytes as variable_name, under a rule of its own, so the tree tells declared type names
// apart from other names.
struct type_dec : Rule<Rules::type_dec, IDENT> {};
// On "a.b.*" the repetition takes ".b", then fails on ".*" and gives that back, which leaves the
// wildcard for import_namespace.
struct type_ref
    : Rule<Rules::type_ref, Seq<IDENT, Star<Seq<Lit<".">, IDENT>>, Opt<array>>> {};
struct array : Rule<Rules::array, Seq<INLINE_GAP, Lit<"[">, INLINE_GAP, Lit<"]">>> {};
struct wildcard : Rule<Rules::wildcard, Lit<".*">> {};
// A path without its closing quote fails in the same way as an unterminated block comment.
struct file_path : Rule<Rules::file_path, Seq<Lit<"\"">, UpTo<Lit<"\"">>, Lit<"\"">>> {};

// Numbers.
struct number : Rule<Rules::number, FirstOf<hex, binary, float_, integer>> {};
// Tried before integer in number: integer would take the "0" of "0x1F" and leave "x1F" unmatched.
// binary is tried early for the same reason.
struct hex : Rule<Rules::hex, Seq<Lit<"0x">, Plus<Cls<"0-9A-Fa-f">>>> {};
struct binary : Rule<Rules::binary, Seq<Lit<"0b">, Plus<Cls<"01">>>> {};
// Ahead of integer for a similar reason: on "1.5", integer would stop after "1".
struct float_
    : Rule<Rules::float_, Seq<sign, INLINE_GAP, digits, fraction, Opt<exponent>>> {};
// An exponent holds an integer, which may have an exponent again, so "1e1e1" nests one exponent
// and one integer per marker.
struct integer : Rule<Rules::integer, Seq<sign, INLINE_GAP, digits, Opt<exponent>>> {};
struct sign : Rule<Rules::sign, Opt<FirstOf<Lit<"+">, Lit<"-">>>> {};
struct digits : Rule<Rules::digits, Plus<Cls<"0-9">>> {};
// Requires digits after the dot, so "1." is not a float; integer then takes only "1".
struct fraction : Rule<Rules::fraction, Seq<Lit<".">, digits>> {};
struct exponent
    : Rule<Rules::exponent, Seq<INLINE_GAP, FirstOf<Lit<"E">, Lit<"e">>, INLINE_GAP, integer>> {};

// Annotations.
struct annotation_block
    : Rule<Rules::annotation_block,
           Seq<Lit<"<**">, SPACING, Plus<Seq<NotBefore<Lit<"**>">>, annotation, SPACING>>,
               Lit<"**>">, GAP>> {};
// Whitespace, but no comment, may stand between the name and the colon.
struct annotation
    : Rule<Rules::annotation,
           Seq<Lit<"@">, annotation_name, SPACING, Lit<":">, annotation_content>> {};
// Letters and underscores only; a digit in the name makes the annotation fail.
struct annotation_name : Rule<Rules::annotation_name, Plus<Cls<"A-Za-z_">>> {};
// An "@" anywhere in the text begins the next annotation. The content keeps its trailing blanks
// and line breaks. Without "**>", it runs to the end of the text, and the block then fails.
struct annotation_content
    : Rule<Rules::annotation_content, UpTo<FirstOf<Lit<"@">, Lit<"**>">>>> {};

// File level.
struct Grammar
    : Rule<Rules::Grammar,
           Seq<GAP, package, GAP, Star<Seq<FirstOf<import_model, import_namespace>, GAP>>, GAP,
               Star<Seq<FirstOf<interface, type_collection>, GAP>>, GAP>> {};
struct package : Rule<Rules::package, Seq<Lit<"package">, Plus<BLANK>, type_ref, LINE_TAIL>> {};
struct import_model
    : Rule<Rules::import_model, Seq<Lit<"import">, Plus<BLANK>, Lit<"model">, Plus<BLANK>,
                                    file_path, LINE_TAIL>> {};
// Matches `import a.b.* from "x.fidl"`. The wildcard must follow the name directly, with no blank
// between them.
struct import_namespace
    : Rule<Rules::import_namespace,
           Seq<Lit<"import">, Plus<BLANK>, type_ref, wildcard, Plus<BLANK>, Lit<"from">,
               Plus<BLANK>, file_path, LINE_TAIL>> {};

// Containers.
struct interface
    : Rule<Rules::interface,
           Seq<Opt<annotation_block>, GAP, Lit<"interface">, GAP, variable_name, GAP, open_bracket,
               GAP, Opt<version>, GAP,
               Star<Seq<FirstOf<method, typedef_, structure, attribute, enumeration>, GAP>>, GAP,
               close_bracket, LINE_TAIL>> {};
// The name is optional, and the members may only be types: no methods or attributes.
struct type_collection
    : Rule<Rules::type_collection,
           Seq<Opt<annotation_block>, GAP, Lit<"typeCollection">, INLINE_GAP, Opt<variable_name>,
               GAP, open_bracket, GAP, Opt<version>, GAP,
               Star<Seq<FirstOf<typedef_, structure, enumeration>, GAP>>, close_bracket,
               LINE_TAIL>> {};

// Version.
struct version
    : Rule<Rules::version, Seq<Lit<"version">, GAP, open_bracket, GAP, major, GAP, minor, GAP,
                               close_bracket, LINE_TAIL>> {};
// The keyword and its digits share a line; major and minor must appear in this order.
struct major : Rule<Rules::major, Seq<Lit<"major">, Plus<BLANK>, digits, LINE_TAIL>> {};
struct minor : Rule<Rules::minor, Seq<Lit<"minor">, Plus<BLANK>, digits, LINE_TAIL>> {};

// Methods.
struct method
    : Rule<Rules::method,
           Seq<Opt<annotation_block>, GAP, Lit<"method">, GAP, variable_name, GAP, open_bracket,
               GAP, Opt<input_params>, GAP, Opt<output_params>, GAP, close_bracket,
               LINE_TAIL>> {};
struct input_params
    : Rule<Rules::input_params,
           Seq<Opt<annotation_block>, GAP, Lit<"in">, GAP, open_bracket, GAP,
               Star<Seq<variable_declaration, GAP>>, close_bracket, LINE_TAIL>> {};
struct output_params
    : Rule<Rules::output_params,
           Seq<Opt<annotation_block>, GAP, Lit<"out">, GAP, open_bracket, GAP,
               Star<Seq<variable_declaration, GAP>>, close_bracket, LINE_TAIL>> {};

// Other members.
struct attribute
    : Rule<Rules::attribute, Seq<Opt<annotation_block>, GAP, Lit<"attribute">, Plus<BLANK>,
                                 type_ref, Plus<BLANK>, variable_name, LINE_TAIL>> {};
// Matches "typedef Id is UInt32", with each part on the same line.
struct typedef_
    : Rule<Rules::typedef_,
           Seq<Opt<annotation_block>, SPACING, Lit<"typedef">, Plus<BLANK>, type_dec, Plus<BLANK>,
               Lit<"is">, Plus<BLANK>, type_ref, LINE_TAIL>> {};
struct structure
    : Rule<Rules::structure,
           Seq<Opt<annotation_block>, GAP, Lit<"struct">, INLINE_GAP, type_dec, GAP, open_bracket,
               GAP, Star<Seq<variable_declaration, GAP>>, close_bracket, LINE_TAIL>> {};
// The type and the name may be separated by line breaks and comments, unlike in attribute, which
// needs blanks on one line.
struct variable_declaration
    : Rule<Rules::variable_declaration,
           Seq<Opt<annotation_block>, GAP, type_ref, GAP, variable_name, LINE_TAIL>> {};
struct enumeration
    : Rule<Rules::enumeration,
           Seq<Opt<annotation_block>, GAP, Lit<"enumeration">, INLINE_GAP, type_dec, GAP,
               open_bracket, GAP, Star<Seq<enum_value, GAP>>, close_bracket, LINE_TAIL>> {};
// Matches "A = 1,". The value and the comma are optional and stay on the name's line; a comma is
// accepted even without a value.
struct enum_value
    : Rule<Rules::enum_value,
           Seq<Opt<annotation_block>, GAP, variable_name, INLINE_GAP,
               Opt<Seq<Lit<"=">, INLINE_GAP, number>>, INLINE_GAP, Opt<Lit<",">>, LINE_TAIL>> {};

// clang-format on

}  // namespace grammar
}  // namespace kelvane
