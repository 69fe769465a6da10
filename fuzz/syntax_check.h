// Checks of the whole-language front end on one text, shared by its fuzz
// target and the C++ tests: the tree gives the text back byte for byte, its
// nodes nest and lie inside the text, every problem lies inside the text, and
// a text that the module loads reads without an error and with the module's
// outline (containers, members, names, types, array flags, annotations).
#pragma once

#include <string>
#include <string_view>

#include "collect/records.h"
#include "common/utf8.h"
#include "load/load.h"
#include "syntax/syntax_tree.h"

namespace kelvane::fuzz {

// Writes each annotation as " @name:contents|", the same form annotations_of builds from the
// syntax tree, so the two outlines can be compared as plain strings.
inline void outline_annotations(std::string& out, const List<Annotation>& annotations) {
  for (const Annotation& a : annotations) {
    out += " @" + std::string(a.name) + ":" + std::string(a.contents) + "|";
  }
}

// One line per typed member: label, type, "[]" when the record's is_array is set, name, then
// annotations. The typed lambda in the tree outline builds the same line.
inline void outline_typed(std::string& out, const char* label, const VariableDeclaration& v) {
  out += std::string(label) + " " + std::string(v.type_n) + (v.is_array ? "[]" : "") + " " +
         std::string(v.name);
  outline_annotations(out, v.annotations);
  out += "\n";
}

// The outline of a module record: per container, its members by kind in the
// record's order (attributes, structs, typedefs, methods, enumerations).
inline std::string outline_of(const FidlFile& file) {
  std::string out;
  // Generic over Interface and TypeCollection records. Members go out in a fixed kind order that
  // matches the by_kind buckets 0 to 4 of the tree outline, whatever their order in the source.
  auto members = [&](const auto& container, bool interface) {
    outline_annotations(out, container.annotations);
    out += "\n";
    // The requires expression compiles this loop only for a container that has attributes. That
    // lets one lambda serve both record types; the method loop below uses the same test.
    if constexpr (requires { container.attributes; }) {
      for (const kelvane::Attribute& a : container.attributes) {
        out += " attribute " + std::string(a.type_n) + " " + std::string(a.name);
        outline_annotations(out, a.annotations);
        out += "\n";
      }
    }
    for (const Structure& s : container.structures) {
      out += " struct " + std::string(s.name);
      outline_annotations(out, s.annotations);
      out += "\n";
      for (const VariableDeclaration& f : s.contents) outline_typed(out, "  field", f);
    }
    for (const TypeDef& t : container.typedefs) {
      out += " typedef " + std::string(t.name) + " " + std::string(t.type_n) +
             (t.is_array ? "[]" : "");
      outline_annotations(out, t.annotations);
      out += "\n";
    }
    if constexpr (requires { container.methods; }) {
      for (const Method& m : container.methods) {
        out += " method " + std::string(m.name);
        outline_annotations(out, m.annotations);
        out += "\n";
        for (const VariableDeclaration& p : m.input_parameters) outline_typed(out, "  in", p);
        for (const VariableDeclaration& p : m.output_parameters) outline_typed(out, "  out", p);
      }
    }
    for (const Enumeration& e : container.enumerations) {
      out += " enumeration " + std::string(e.name);
      outline_annotations(out, e.annotations);
      out += "\n";
      for (const EnumValue& v : e.values) {
        // Only the presence of a value is compared, shown as " =". The tree side marks the same
        // thing by finding an Assign token.
        out += "  enumerator " + std::string(v.name) + (v.value ? " =" : "");
        outline_annotations(out, v.annotations);
        out += "\n";
      }
    }
    (void)interface;
  };
  // Interfaces are printed before type collections, whatever their interleaving in the text. The
  // tree outline builds them in two strings and joins them in the same order.
  for (const Interface& i : file.interfaces) {
    out += "interface " + std::string(i.name);
    members(i, true);
  }
  for (const TypeCollection& t : file.type_collections) {
    out += "typeCollection " + std::string(t.name);
    members(t, false);
  }
  return out;
}

// The same outline read from a syntax tree.
inline std::string outline_of(const syntax::SyntaxTree& tree) {
  using syntax::NodeKind;
  using syntax::TokenKind;
  const auto& nodes = tree.nodes;
  auto text_of = [&](std::uint32_t i) { return std::string(tree.node_text(i)); };
  // child_of_kind returns UINT32_MAX when no child of that kind exists, so a declaration without a
  // name prints an empty name.
  auto name_of = [&](std::uint32_t i) {
    const std::uint32_t n = tree.child_of_kind(i, NodeKind::Name);
    return n == UINT32_MAX ? std::string() : text_of(n);
  };
  auto annotations_of = [&](std::uint32_t i) {
    std::string out;
    const std::uint32_t block = tree.child_of_kind(i, NodeKind::AnnotationBlock);
    if (block == UINT32_MAX) return out;
    // Nodes are stored in preorder, and each node's end is one past its last descendant, so a =
    // nodes[a].end steps to the next sibling. For example, a block at 10 with end 15 and a child
    // at 11 with end 13 moves next to 13.
    for (std::uint32_t a = block + 1; a < nodes[block].end; a = nodes[a].end) {
      if (nodes[a].kind != NodeKind::Annotation) continue;
      const std::uint32_t name = tree.token_of_kind(a, TokenKind::AnnotationName);
      const std::uint32_t text = tree.token_of_kind(a, TokenKind::AnnotationText);
      // substr(1) drops the annotation name token's first character so the name matches the
      // record's name. An annotation with no text token prints empty contents.
      out += " @" + std::string(tree.token_text(name).substr(1)) + ":" +
             (text == UINT32_MAX ? std::string() : std::string(tree.token_text(text))) + "|";
    }
    return out;
  };
  // A type without its array suffix, and whether it has one.
  auto type_of = [&](std::uint32_t i) {
    // "?" stands for a missing type. With an array suffix, the type text is cut at the suffix,
    // trailing blanks are trimmed and "[]" is appended; for example "UInt8 []" becomes "UInt8[]",
    // matching type_n plus "[]" on the record side.
    const std::uint32_t type = tree.child_of_kind(i, NodeKind::TypeRef);
    if (type == UINT32_MAX) return std::string("?");
    const std::uint32_t suffix = tree.child_of_kind(type, NodeKind::ArraySuffix);
    if (suffix == UINT32_MAX) return text_of(type);
    const std::uint32_t start = tree.node_start(type);
    std::string_view name = tree.text.substr(start, tree.node_start(suffix) - start);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) {
      name.remove_suffix(1);
    }
    return std::string(name) + "[]";
  };
  auto typed = [&](std::string& out, const char* label, std::uint32_t i) {
    out += std::string(label) + " " + type_of(i) + " " + name_of(i) + annotations_of(i) + "\n";
  };
  std::string interfaces, collections;
  // Starts at 1 because node 0 is the file node holding everything. It walks top-level siblings
  // and skips any kind other than interface or type collection.
  for (std::uint32_t c = 1; c < nodes.size(); c = nodes[c].end) {
    const bool interface = nodes[c].kind == NodeKind::Interface;
    if (!interface && nodes[c].kind != NodeKind::TypeCollection) continue;
    std::string& out = interface ? interfaces : collections;
    out += (interface ? "interface " : "typeCollection ") + name_of(c) + annotations_of(c) + "\n";
    // Buckets in record order: attributes, structs, typedefs, methods, enumerations.
    std::string by_kind[5];
    for (std::uint32_t m = c + 1; m < nodes[c].end; m = nodes[m].end) {
      switch (nodes[m].kind) {
        case NodeKind::Attribute: {
          // Uses the whole TypeRef text, unlike type_of, because the record side prints an
          // attribute's type_n with no array flag.
          const std::uint32_t type = tree.child_of_kind(m, NodeKind::TypeRef);
          by_kind[0] += " attribute " + text_of(type) + " " + name_of(m) + annotations_of(m) + "\n";
          break;
        }
        case NodeKind::Struct:
          by_kind[1] += " struct " + name_of(m) + annotations_of(m) + "\n";
          for (std::uint32_t f = m + 1; f < nodes[m].end; f = nodes[f].end) {
            if (nodes[f].kind == NodeKind::Field) typed(by_kind[1], "  field", f);
          }
          break;
        case NodeKind::Typedef:
          by_kind[2] += " typedef " + name_of(m) + " " + type_of(m) + annotations_of(m) + "\n";
          break;
        case NodeKind::Method:
          by_kind[3] += " method " + name_of(m) + annotations_of(m) + "\n";
          // Only InArguments and OutArguments blocks are entered. Other children of the method,
          // such as its name or annotation block, are stepped over as siblings.
          for (std::uint32_t b = m + 1; b < nodes[m].end; b = nodes[b].end) {
            const bool in = nodes[b].kind == NodeKind::InArguments;
            if (!in && nodes[b].kind != NodeKind::OutArguments) continue;
            for (std::uint32_t a = b + 1; a < nodes[b].end; a = nodes[a].end) {
              if (nodes[a].kind == NodeKind::Argument) typed(by_kind[3], in ? "  in" : "  out", a);
            }
          }
          break;
        case NodeKind::Enumeration:
          by_kind[4] += " enumeration " + name_of(m) + annotations_of(m) + "\n";
          for (std::uint32_t e = m + 1; e < nodes[m].end; e = nodes[e].end) {
            if (nodes[e].kind != NodeKind::Enumerator) continue;
            const bool valued = tree.token_of_kind(e, TokenKind::Assign) != UINT32_MAX;
            by_kind[4] += "  enumerator " + name_of(e) + (valued ? " =" : "") + annotations_of(e) + "\n";
          }
          break;
        default:
          break;
      }
    }
    for (const std::string& part : by_kind) out += part;
  }
  return interfaces + collections;
}

// "" when every check holds, else what failed.
inline std::string check_syntax(std::string_view text) {
  // The round trip comes first: if the tokens do not rebuild the exact bytes, the later checks
  // would read spans of a different text.
  const syntax::SyntaxTree tree = syntax::parse_syntax(text);
  if (tree.rebuild() != text) return "the tokens do not give the text back";
  const auto& nodes = tree.nodes;
  // Node 0 must cover every token, so no token is left outside the tree.
  if (nodes.empty() || nodes[0].first_token != 0 || nodes[0].token_end != tree.tokens.size()) {
    return "the file node does not hold every token";
  }
  // Nodes nest: each lies inside the nearest node that is open at it.
  std::vector<std::uint32_t> open;
  // open is a stack of the nodes that enclose i. Nodes whose end is at or before i are popped, and
  // the top that remains is i's parent. A child may not end later or hold tokens outside that
  // parent.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const syntax::Node& n = nodes[i];
    // A node's end must exceed its own index, because its range includes itself. A node ending at
    // or before itself would also break the sibling stepping in the outline code.
    if (n.end <= i || n.end > nodes.size() || n.token_end < n.first_token) {
      return "node " + std::to_string(i) + " has broken bounds";
    }
    while (!open.empty() && nodes[open.back()].end <= i) open.pop_back();
    if (!open.empty()) {
      const syntax::Node& p = nodes[open.back()];
      if (n.end > p.end || n.first_token < p.first_token || n.token_end > p.token_end) {
        return "node " + std::to_string(i) + " sticks out of its parent";
      }
    }
    open.push_back(i);
  }
  for (const syntax::Problem& p : tree.problems) {
    if (p.start > p.end || p.end > text.size()) return "a problem lies outside the text";
  }
  // The module loads only UTF-8 texts (its callers check first).
  if (!is_valid_utf8(text)) return "";
  Result<FidlFile> loaded = load_text(std::string(text));
  // When the module rejects the text, only the front end's own invariants apply.
  if (!loaded) return "";
  // Only error-level problems fail the check. Warnings may coexist with a text the module loads.
  if (tree.has_errors()) {
    for (const syntax::Problem& p : tree.problems) {
      if (p.is_error) return "the module loads the text but the front end reports: " + p.message;
    }
  }
  const std::string module = outline_of(loaded.value());
  const std::string front = outline_of(tree);
  // Both outlines go into the message so a mismatch can be read off the crash report.
  if (module != front) return "outlines differ:\n--- module\n" + module + "--- front end\n" + front;
  return "";
}

}  // namespace kelvane::fuzz
