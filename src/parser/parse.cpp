#include "parser/parse.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "parser/grammar.h"
#include "parser/source.h"
#include "parser/var_name.h"

namespace kelvane {

namespace {

std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// Writes all of buf[0, size) to fd 1, resuming after signals and partial
// writes; gives up silently on any other error.
void write_all_to_stdout(const char* buf, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(1, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void report_parse_failure(bool matched, std::uint32_t end) {
  // "Failed with : (false, 4294967295)\n" is 35 bytes.
  char line[48];
  std::size_t size = 0;
  auto put = [&](const char* s) {
    while (*s != '\0') line[size++] = *s++;
  };
  put("Failed with : (");
  put(matched ? "true" : "false");
  put(", ");
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + end % 10);
    end /= 10;
  } while (end != 0);
  while (count > 0) line[size++] = digits[--count];
  put(")\n");

  const int saved_errno = errno;
  {
    std::lock_guard<std::mutex> lock(stdout_mutex());
    write_all_to_stdout(line, size);
  }
  errno = saved_errno;
}

std::optional<Publisher> parse(std::string_view text) {
  return parse(text, ParseLimits{});
}

std::optional<Publisher> parse(std::string_view text, const ParseLimits& limits) {
  Result<Publisher, ParseFailure> result = parse_quietly(text, limits);
  if (!result) {
    report_parse_failure(result.error().matched, result.error().end);
    return std::nullopt;
  }
  return std::move(result).value();
}

Result<Publisher, ParseFailure> parse_quietly(std::string_view text, const ParseLimits& limits) {
  // Positions are 32-bit: a text whose length does not fit is refused whole.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return ParseFailure{false, 0};
  const Source source(text);
  Publisher tree;
  Context cx(source, tree, limits);
  const Match m = cx.call_rule<grammar::Grammar>(0, 0);
  if (cx.abandoned()) return ParseFailure{false, 0};
  if (!m.matched || m.end != source.length) return ParseFailure{m.matched, m.end};
  cx.finish();
  return tree;
}

}  // namespace kelvane
