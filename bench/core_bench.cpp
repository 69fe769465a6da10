// Times the core on one file: parse() alone, the file collector alone on the
// tree, the release of both, the whole load (load_text: the fast reader
// first, unless KELVANE_NO_FAST_READER is set), and the fast reader alone and
// the release of its model, each repeated and reported as a list of seconds
// per run. With --memory it instead measures, once, the peak resident memory
// that parse(), parse() plus collection and the fast reader add on top of the
// text already held in memory.
//
// With --syntax it times only the whole-language front end (any text). The
// timing run also times the formatter (format_text) on the text.
//
// Usage: kelvane_bench [--runs N] [--cpu] [--memory | --syntax] FILE
// Output: one JSON object on standard output, read by bench.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/fidl_file.h"
#include "collect/read_file.h"
#include "fastpath/fast_reader.h"
#include "format/format.h"
#include "load/load.h"
#include "parser/parse.h"
#include "syntax/syntax_tree.h"

namespace {

// Heap allocations made through operator new, counted so that the report can
// show how many allocations each phase makes per run.
std::size_t allocation_count = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocation_count;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Wall time by default; with --cpu the process's CPU time, which other work on
// a busy machine disturbs less.
bool use_cpu_clock = false;

double now_seconds() {
  timespec ts{};
  clock_gettime(use_cpu_clock ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
long long status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t field_len = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, field_len, field) == 0 && line.size() > field_len &&
        line[field_len] == ':') {
      return std::atoll(line.c_str() + field_len + 1) * 1024;
    }
  }
  return -1;
}

// Lowers the peak (VmHWM) to the current resident size, so that the next
// reading of VmHWM shows the peak of what runs in between. False where the
// kernel does not allow it; the caller then falls back to the old peak.
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::string json_list(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(9);
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
  out << ']';
  return out.str();
}

int run_memory(const std::string& text) {
  // parse() alone, then a whole load (parse and collect) from a fresh peak.
  bool reset = reset_peak();
  long long base = reset ? status_bytes("VmRSS") : status_bytes("VmHWM");
  std::uint32_t nodes = 0;
  long long parse_peak = 0;
  {
    auto tree = kelvane::parse(text);
    if (!tree) return 1;
    parse_peak = status_bytes("VmHWM") - base;
    nodes = tree.value().size();
  }
  // The engine's load: parse and collect, each step by itself.
  reset = reset && reset_peak();
  base = reset ? status_bytes("VmRSS") : base;
  long long load_peak = 0;
  {
    auto tree = kelvane::parse(text);
    if (!tree) return 1;
    auto model = kelvane::collect_fidl_file(text, tree.value());
    if (!model.ok()) return 1;
    load_peak = status_bytes("VmHWM") - base;
  }
  // The fast reader, from a buffer holding a copy of the text as the load
  // makes it.
  reset = reset && reset_peak();
  base = reset ? status_bytes("VmRSS") : base;
  long long fast_peak = -1;
  {
    kelvane::FastRead read = kelvane::read_fidl_fast(std::make_shared<const std::string>(text));
    if (read.file) fast_peak = status_bytes("VmHWM") - base;
  }
  std::printf(
      "{\"bytes\": %zu, \"peak_reset\": %s, \"parse_peak_added\": %lld, "
      "\"collect_peak_added\": %lld, \"fast_peak_added\": %lld, \"tree_nodes\": %u}\n",
      text.size(), reset ? "true" : "false", parse_peak, load_peak, fast_peak, nodes);
  return 0;
}

// One pass over the compacted tree in index order (the tree is numbered in
// pre-order) that looks at every node and takes the text of every naming,
// typing, number and annotation node as a view into the source: the cost of
// reaching every declaration without building any record, a floor under the
// collector's time.
std::uint64_t view_pass(const kelvane::Publisher& tree, std::string_view text) {
  std::uint64_t fold = 0;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    const kelvane::Node& node = tree.node(i);
    switch (node.rule) {
      case kelvane::Rules::variable_name:
      case kelvane::Rules::type_dec:
      case kelvane::Rules::type_ref:
      case kelvane::Rules::number:
      case kelvane::Rules::digits:
      case kelvane::Rules::file_path:
      case kelvane::Rules::annotation_name:
      case kelvane::Rules::annotation_content: {
        const std::string_view view = text.substr(node.start, node.end - node.start);
        fold = fold * 31 + view.size() + static_cast<unsigned char>(view.front());
        break;
      }
      default:
        fold += static_cast<std::uint64_t>(node.rule);
        break;
    }
  }
  return fold;
}

int run_timing(const std::string& text, int runs) {
  std::vector<double> view_s;
  std::uint64_t view_hash = 0;
  std::vector<double> parse_s;
  std::vector<double> collect_s;
  std::vector<double> release_s;
  std::vector<double> load_s;
  std::uint32_t nodes = 0;
  std::size_t parse_allocations = 0;
  std::size_t collect_allocations = 0;
  for (int i = 0; i < runs; ++i) {
    const std::size_t allocations_before = allocation_count;
    double start = now_seconds();
    auto tree = kelvane::parse(text);
    parse_s.push_back(now_seconds() - start);
    parse_allocations = allocation_count - allocations_before;
    if (!tree) {
      std::fprintf(stderr, "kelvane_bench: the input does not parse\n");
      return 1;
    }
    nodes = tree.value().size();
    start = now_seconds();
    view_hash ^= view_pass(tree.value(), text);
    view_s.push_back(now_seconds() - start);
    // The collector alone, on the tree just built; it takes over its own copy.
    std::string source = text;
    const std::size_t collect_before = allocation_count;
    start = now_seconds();
    auto model = kelvane::collect_fidl_file(std::move(source), tree.value());
    collect_s.push_back(now_seconds() - start);
    collect_allocations = allocation_count - collect_before;
    if (!model.ok()) {
      std::fprintf(stderr, "kelvane_bench: the input does not collect\n");
      return 1;
    }
    // Releasing the model and the tree is part of every load, so it is timed too.
    start = now_seconds();
    { auto released = std::move(model).value(); }
    { auto released = std::move(tree).value(); }
    release_s.push_back(now_seconds() - start);
    // The whole load as the module runs it, release included.
    source = text;
    start = now_seconds();
    { auto loaded = kelvane::load_text(std::move(source)); }
    load_s.push_back(now_seconds() - start);
  }
  // The fast reader alone on the same text (already in its shared buffer, as
  // a load puts it there first), and the release of its model.
  std::vector<double> fast_s;
  std::vector<double> fast_release_s;
  std::size_t fast_allocations = 0;
  kelvane::FastDecline fast_reason = kelvane::FastDecline::kNone;
  for (int i = 0; i < runs; ++i) {
    auto buffer = std::make_shared<const std::string>(text);
    const std::size_t allocations_before = allocation_count;
    double start = now_seconds();
    kelvane::FastRead read = kelvane::read_fidl_fast(std::move(buffer));
    fast_s.push_back(now_seconds() - start);
    fast_allocations = allocation_count - allocations_before;
    fast_reason = read.reason;
    start = now_seconds();
    read.file.reset();
    fast_release_s.push_back(now_seconds() - start);
  }
  // The whole-language front end on the same text: tokens, tree and problems.
  std::vector<double> syntax_s;
  std::size_t syntax_allocations = 0;
  std::size_t syntax_errors = 0;
  for (int i = 0; i < runs; ++i) {
    const std::size_t allocations_before = allocation_count;
    double start = now_seconds();
    {
      kelvane::syntax::SyntaxTree tree = kelvane::syntax::parse_syntax(text);
      syntax_errors = tree.has_errors() ? 1 : 0;
    }
    syntax_s.push_back(now_seconds() - start);
    syntax_allocations = allocation_count - allocations_before;
  }
  // The formatter on the same text: front end, layout and the new text.
  std::vector<double> format_s;
  std::size_t format_bytes = 0;
  bool format_refused = false;
  for (int i = 0; i < runs; ++i) {
    const double start = now_seconds();
    {
      auto formatted = kelvane::format::format_text(text);
      format_refused = !formatted.ok();
      format_bytes = formatted.ok() ? formatted.value().size() : 0;
    }
    format_s.push_back(now_seconds() - start);
  }
  std::printf(
      "{\"syntax_s\": %s, \"syntax_allocations\": %zu, \"syntax_errors\": %zu, ",
      json_list(syntax_s).c_str(), syntax_allocations, syntax_errors);
  std::printf("\"format_s\": %s, \"format_bytes\": %zu, \"format_refused\": %s, ",
              json_list(format_s).c_str(), format_bytes, format_refused ? "true" : "false");
  std::printf(
      "\"bytes\": %zu, \"tree_nodes\": %u, \"parse_allocations\": %zu, "
      "\"collect_allocations\": %zu, \"view_hash\": %llu, \"view_s\": %s, \"parse_s\": %s, "
      "\"collect_s\": %s, \"release_s\": %s, \"load_s\": %s, \"fast_decline\": \"%s\", "
      "\"fast_allocations\": %zu, \"fast_s\": %s, \"fast_release_s\": %s}\n",
      text.size(), nodes, parse_allocations, collect_allocations,
      static_cast<unsigned long long>(view_hash), json_list(view_s).c_str(),
      json_list(parse_s).c_str(), json_list(collect_s).c_str(), json_list(release_s).c_str(),
      json_list(load_s).c_str(), std::string(kelvane::fast_decline_name(fast_reason)).c_str(),
      fast_allocations, json_list(fast_s).c_str(), json_list(fast_release_s).c_str());
  return 0;
}

}  // namespace

// The whole-language front end alone, for texts the module does not read.
int run_syntax_timing(const std::string& text, int runs) {
  std::vector<double> syntax_s;
  std::size_t errors = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = now_seconds();
    {
      const kelvane::syntax::SyntaxTree tree = kelvane::syntax::parse_syntax(text);
      errors = 0;
      for (const kelvane::syntax::Problem& p : tree.problems) errors += p.is_error ? 1 : 0;
    }
    syntax_s.push_back(now_seconds() - start);
  }
  std::printf("{\"bytes\": %zu, \"syntax_errors\": %zu, \"syntax_s\": %s}\n", text.size(), errors,
              json_list(syntax_s).c_str());
  return 0;
}

int main(int argc, char** argv) {
  int runs = 5;
  bool memory = false;
  bool syntax_only = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cpu") == 0) {
      use_cpu_clock = true;
    } else if (std::strcmp(argv[i], "--memory") == 0) {
      memory = true;
    } else if (std::strcmp(argv[i], "--syntax") == 0) {
      syntax_only = true;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || runs < 1) {
    std::fprintf(stderr, "usage: kelvane_bench [--runs N] [--cpu] [--memory | --syntax] FILE\n");
    return 2;
  }
  kelvane::Result<std::string> text = kelvane::read_file(path);
  if (!text) {
    std::fprintf(stderr, "kelvane_bench: %s\n", text.error().message().c_str());
    return 2;
  }
  if (syntax_only) return run_syntax_timing(text.value(), runs);
  return memory ? run_memory(text.value()) : run_timing(text.value(), runs);
}
