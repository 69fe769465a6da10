// Times the core on one file: parse() alone, then the file collector on the
// tree, each repeated and reported as a list of seconds per run. With
// --memory it instead measures, once, the peak resident memory that parse()
// and the collector add on top of the text already held in memory.
//
// Usage: kelvane_bench [--runs N] [--memory] FILE
// Output: one JSON object on standard output, read by bench.py.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "collect/fidl_file.h"
#include "parser/parse.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  const bool reset = reset_peak();
  const long long base = reset ? status_bytes("VmRSS") : status_bytes("VmHWM");
  std::optional<kelvane::Publisher> tree = kelvane::parse(text);
  if (!tree) return 1;
  const long long after_parse = status_bytes("VmHWM");
  auto model = kelvane::collect_fidl_file(text, *tree);
  if (!model.ok()) return 1;
  const long long after_collect = status_bytes("VmHWM");
  std::printf(
      "{\"bytes\": %zu, \"peak_reset\": %s, \"parse_peak_added\": %lld, "
      "\"collect_peak_added\": %lld, \"tree_nodes\": %u}\n",
      text.size(), reset ? "true" : "false", after_parse - base, after_collect - base,
      tree->size());
  return 0;
}

int run_timing(const std::string& text, int runs) {
  std::vector<double> parse_s;
  std::vector<double> collect_s;
  std::uint32_t nodes = 0;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    std::optional<kelvane::Publisher> tree = kelvane::parse(text);
    parse_s.push_back(seconds_since(start));
    if (!tree) {
      std::fprintf(stderr, "kelvane_bench: the input does not parse\n");
      return 1;
    }
    nodes = tree->size();
    std::string source = text;  // the collector takes over its own copy
    start = Clock::now();
    auto model = kelvane::collect_fidl_file(std::move(source), *tree);
    collect_s.push_back(seconds_since(start));
    if (!model.ok()) {
      std::fprintf(stderr, "kelvane_bench: the input does not collect\n");
      return 1;
    }
  }
  std::printf("{\"bytes\": %zu, \"tree_nodes\": %u, \"parse_s\": %s, \"collect_s\": %s}\n",
              text.size(), nodes, json_list(parse_s).c_str(), json_list(collect_s).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool memory = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--memory") == 0) {
      memory = true;
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || runs < 1) {
    std::fprintf(stderr, "usage: kelvane_bench [--runs N] [--memory] FILE\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kelvane_bench: cannot open %s\n", path);
    return 2;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return memory ? run_memory(text) : run_timing(text, runs);
}
