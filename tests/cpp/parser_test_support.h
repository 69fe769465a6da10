// Helpers for the parser tests: a compact dump of a tree, capture of file
// descriptor 1, a parse that writes the failure line as the module's entry
// points do, and parses through either engine that return the tree and the
// line together.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "load/failure_line.h"
#include "parser/parse.h"
#include "parser/publisher.h"
#include "parser_reference.h"

namespace kelvane::testing {

// The compacted tree below the root record, e.g.
// "Grammar[0,9]{package[0,9]{type_ref[8,9]}}"; siblings are separated by a
// space. Walks with an explicit stack so that deep trees cannot overflow.
// `Tree` is a Publisher or a FullStore.
template <class Tree>
std::string dump(const Tree& tree) {
  std::string out;
  struct Frame {
    std::uint32_t node;
    bool close;
  };
  std::vector<Frame> stack;
  auto push_children = [&](std::uint32_t n) {
    std::vector<std::uint32_t> kids(tree.children(n).begin(), tree.children(n).end());
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  };
  push_children(0);
  char last = '{';
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.close) {
      out += '}';
      last = '}';
      continue;
    }
    if (last != '{') out += ' ';
    const Node& n = tree.node(f.node);
    out += rule_name(n.rule);
    out += '[' + std::to_string(n.start) + ',' + std::to_string(n.end) + ']';
    last = ']';
    if (tree.child_count(f.node) > 0) {
      out += '{';
      last = '{';
      stack.push_back({f.node, true});
      push_children(f.node);
    }
  }
  return out;
}

// Redirects file descriptor 1 to a memory file for its lifetime; text()
// returns what was written to it.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = ::memfd_create("stdout-capture", 0);
    saved_ = ::dup(1);
    ::dup2(file_, 1);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

// What one parse gave: the dump of its tree (empty when it failed) and the
// line it wrote to file descriptor 1 (empty when it succeeded).
struct Outcome {
  std::string tree;
  std::string line;
  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "tree: \"" << o.tree << "\" line: \"" << o.line << "\"";
}

// What the module's entry points do with the result of a parse: the tree, or
// nothing once the failure line has been written to file descriptor 1.
inline std::optional<Publisher> reported(Result<Publisher, ParseFailure> result) {
  if (!result) {
    write_failure_line(result.error());
    return std::nullopt;
  }
  return std::move(result).value();
}

// parse(), reported.
inline std::optional<Publisher> parse_reporting(std::string_view text,
                                                const ParseLimits& limits = {}) {
  return reported(parse(text, limits));
}

inline Outcome outcome_of(const std::optional<Publisher>& tree, std::string line) {
  return Outcome{tree ? dump(*tree) : std::string(), std::move(line)};
}

inline Outcome parse_outcome(std::string_view text, const ParseLimits& limits = {}) {
  StdoutCapture capture;
  const std::optional<Publisher> tree = parse_reporting(text, limits);
  return outcome_of(tree, capture.text());
}

inline Outcome reference_outcome(std::string_view text, const ParseLimits& limits = {}) {
  StdoutCapture capture;
  const std::optional<Publisher> tree = reported(reference_parse(text, limits));
  return outcome_of(tree, capture.text());
}

}  // namespace kelvane::testing
