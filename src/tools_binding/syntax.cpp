// The lossless syntax tree of one text for kelvane_tools: _native.syntax(data)
// gives the tokens (comments included, blanks left out) and the nodes of the
// whole-language front end (syntax/syntax_tree.h) as compact arrays, so that
// the editor features (semantic highlighting, folding, selection ranges) read
// tens of thousands of tokens without one Python object each.
//
// The result is the tuple
//   (token_kinds, token_starts, token_ends, node_kinds, node_starts, node_ends,
//    node_parents)
// of bytes objects: kinds one byte each (TOKEN_KINDS / NODE_KINDS), the others
// native-endian 32-bit unsigned integers (memoryview(b).cast("I")); offsets
// are bytes into the text, ends exclusive. Nodes are in preorder; the root's
// parent is 0xFFFFFFFF. The text is parsed without the interpreter lock.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "python/boundary.h"
#include "python/py_ref.h"
#include "syntax/lexer.h"
#include "syntax/syntax_tree.h"
#include "syntax/token.h"
#include "tools_binding/functions.h"

namespace kelvane::tools {
namespace {

using py::PyRef;
using syntax::NodeKind;
using syntax::Token;
using syntax::TokenKind;

constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

constexpr std::size_t kNodeKindCount = 0
#define KELVANE_NODE_COUNT(name) +1
    KELVANE_NODE_KINDS(KELVANE_NODE_COUNT)
#undef KELVANE_NODE_COUNT
    ;

// The arrays of one text, built without the interpreter lock.
struct Arrays {
  std::string token_kinds;
  std::vector<std::uint32_t> token_starts, token_ends;
  std::string node_kinds;
  std::vector<std::uint32_t> node_starts, node_ends, node_parents;
};

void add_token(Arrays& out, const Token& t) {
  out.token_kinds.push_back(static_cast<char>(t.kind));
  out.token_starts.push_back(t.start);
  out.token_ends.push_back(t.end());
}

// Throws std::bad_alloc only.
Arrays arrays_of(std::string_view text) {
  const syntax::SyntaxTree tree = syntax::parse_syntax(text);
  Arrays out;
  out.token_kinds.reserve(tree.tokens.size());
  out.token_starts.reserve(tree.tokens.size());
  out.token_ends.reserve(tree.tokens.size());
  // Comments (and a byte-order mark) lie between the significant tokens;
  // they are listed in text order with them, blanks are not.
  std::vector<Token> trivia;
  std::uint32_t at = 0;
  for (const Token& t : tree.tokens) {
    if (t.start > at) {
      trivia.clear();
      if (syntax::lex_trivia(text, at, t.start, trivia)) {
        for (const Token& piece : trivia) {
          if (piece.kind != TokenKind::Whitespace) add_token(out, piece);
        }
      }
    }
    if (t.kind != TokenKind::End) add_token(out, t);
    at = t.end();
  }
  const std::size_t count = tree.nodes.size();
  out.node_kinds.reserve(count);
  out.node_starts.reserve(count);
  out.node_ends.reserve(count);
  out.node_parents.reserve(count);
  // The nodes still open (their `end` not reached): the last is the parent.
  std::vector<std::uint32_t> open;
  for (std::uint32_t i = 0; i < count; ++i) {
    while (!open.empty() && tree.nodes[open.back()].end <= i) open.pop_back();
    out.node_kinds.push_back(static_cast<char>(tree.nodes[i].kind));
    out.node_starts.push_back(tree.node_start(i));
    out.node_ends.push_back(tree.node_end(i));
    out.node_parents.push_back(open.empty() ? kNoParent : open.back());
    open.push_back(i);
  }
  return out;
}

PyObject* bytes_of(const void* data, std::size_t size) {
  return PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size));
}

PyObject* bytes_of(const std::vector<std::uint32_t>& values) {
  return bytes_of(values.data(), values.size() * sizeof(std::uint32_t));
}

// syntax(data: bytes) -> tuple of seven bytes objects (see the top).
PyObject* syntax_arrays(PyObject*, PyObject* args) {
  return py::guarded<PyObject*>(nullptr, "kelvane_tools._native", [&]() -> PyObject* {
    Py_buffer view;
    if (!PyArg_ParseTuple(args, "y*", &view)) return nullptr;
    // A copy: the buffer may change once the lock is given up.
    std::string text(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    if (text.size() >= 0xFFFFFFFFu) {
      PyErr_SetString(PyExc_ValueError, "syntax: the text is 4 GiB or longer");
      return nullptr;
    }
    Arrays arrays;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
      arrays = arrays_of(text);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    PyRef items[] = {
        PyRef::steal(bytes_of(arrays.token_kinds.data(), arrays.token_kinds.size())),
        PyRef::steal(bytes_of(arrays.token_starts)),
        PyRef::steal(bytes_of(arrays.token_ends)),
        PyRef::steal(bytes_of(arrays.node_kinds.data(), arrays.node_kinds.size())),
        PyRef::steal(bytes_of(arrays.node_starts)),
        PyRef::steal(bytes_of(arrays.node_ends)),
        PyRef::steal(bytes_of(arrays.node_parents)),
    };
    for (const PyRef& item : items) {
      if (!item) return nullptr;
    }
    return PyTuple_Pack(7, items[0].get(), items[1].get(), items[2].get(), items[3].get(),
                        items[4].get(), items[5].get(), items[6].get());
  });
}

PyObject* names_tuple(std::size_t count, std::string_view (*name)(std::size_t)) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!tuple) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view text = name(k);
    PyObject* item = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (item == nullptr || PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), item) != 0)
      return nullptr;
  }
  return tuple.release();
}

// A keyword's spelling: how a diagnostic shows it, without the backquotes.
std::string_view keyword_spelling(std::size_t k) {
  std::string_view shown = syntax::token_kind_shown(static_cast<TokenKind>(k));
  if (shown.size() >= 2 && shown.front() == '`' && shown.back() == '`')
    shown = shown.substr(1, shown.size() - 2);
  return shown;
}

}  // namespace

int add_syntax_constants(PyObject* module) {
  struct Table {
    const char* key;
    std::size_t first, count;
    std::string_view (*name)(std::size_t);
  };
  const std::size_t first_keyword = static_cast<std::size_t>(TokenKind::KwPackage);
  const Table tables[] = {
      {"TOKEN_KINDS", 0, syntax::kTokenKindCount,
       [](std::size_t k) { return syntax::token_kind_name(static_cast<TokenKind>(k)); }},
      {"NODE_KINDS", 0, kNodeKindCount,
       [](std::size_t k) { return syntax::node_kind_name(static_cast<NodeKind>(k)); }},
  };
  for (const Table& table : tables) {
    PyRef tuple = PyRef::steal(names_tuple(table.count, table.name));
    if (!tuple || PyModule_AddObject(module, table.key, tuple.get()) != 0) return -1;
    static_cast<void>(tuple.release());
  }
  // The keywords by spelling, in token kind order from TOKEN_KINDS.index("KwPackage").
  PyRef keywords = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(syntax::kTokenKindCount - first_keyword)));
  if (!keywords) return -1;
  for (std::size_t k = first_keyword; k < syntax::kTokenKindCount; ++k) {
    const std::string_view text = keyword_spelling(k);
    PyObject* item = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (item == nullptr || PyTuple_SetItem(keywords.get(), static_cast<Py_ssize_t>(k - first_keyword), item) != 0)
      return -1;
  }
  if (PyModule_AddObject(module, "KEYWORDS", keywords.get()) != 0) return -1;
  static_cast<void>(keywords.release());
  return 0;
}

const PyMethodDef* syntax_functions() {
  static PyMethodDef table[] = {
      {"syntax", syntax_arrays, METH_VARARGS,
       "syntax(data: bytes) -> (token_kinds, token_starts, token_ends, node_kinds, node_starts, "
       "node_ends, node_parents): the tokens (comments included) and preorder nodes of a text as "
       "bytes; kinds one byte, the rest native uint32."},
      {nullptr, nullptr, 0, nullptr}};
  return table;
}

}  // namespace kelvane::tools
