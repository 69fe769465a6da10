// Reading a file whole: contents kept byte for byte, and every refusal with
// its exact FileReadFailed message.
#include "collect/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kelvane {
namespace {

// Each test gets a fresh directory from mkdtemp, removed with everything in it by TearDown, so
// files written by one test never reach another.
class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/kelvane_read_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The single quotes keep the shell from splitting or expanding the path; a non-zero exit from
    // rm fails the test.
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Binary mode keeps bytes such as "\r\n" and NUL unchanged, and the temporary stream is flushed
  // and closed at the end of the statement, before the caller reads the file back.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The message of the error, or "ok:" and the text read.
  static std::string outcome(const Result<std::string>& r) {
    // Putting success and failure into one string lets a single comparison check both; an empty
    // file gives "ok:".
    return r.ok() ? "ok:" + r.value() : r.error().message();
  }

  std::string dir_;
};

struct ContentCase {
  const char* name;
  std::string bytes;
};

TEST_F(ReadFileTest, KeepsBytesExactly) {
  const ContentCase cases[] = {
      {"empty", ""},
      {"ascii", "package a.b\ninterface I {}\n"},
      {"byte_order_mark_kept", "\xEF\xBB\xBFpackage a"},
      {"crlf_kept", "package a\r\n\r\n"},
      {"multibyte", "// \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n"},
      {"nul_byte_inside", std::string("a\0b", 3)},
      {"larger_than_a_page", std::string(100000, 'x')},
  };
  for (const ContentCase& c : cases) {
    // Each case name is also the file name, so every case reads its own file.
    EXPECT_EQ(outcome(read_file(write(c.name, c.bytes))), "ok:" + c.bytes) << c.name;
  }
}

TEST_F(ReadFileTest, SizeOfZeroIsOnlyAHint) {
  // Files under /proc report size 0 yet have content, often more than a page.
  if (access("/proc/self/maps", R_OK) != 0) GTEST_SKIP() << "no /proc";
  const Result<std::string> r = read_file("/proc/self/maps");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_GT(r.value().size(), 0u);
}

TEST_F(ReadFileTest, RefusalsHaveExactMessages) {
  const std::string directory = dir_ + "/sub";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string fifo = dir_ + "/pipe.fidl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening must not wait for one
  const std::string link_to_zero = dir_ + "/zero.fidl";
  ASSERT_EQ(symlink("/dev/zero", link_to_zero.c_str()), 0);  // would never reach end of file

  // The fifo, /dev/null and the link to /dev/zero all expect this message; the link is followed,
  // so the device it points to decides.
  const std::string not_regular =
      "Could not read file: Error { kind: InvalidInput, message: \"not a regular file\" }";
  // The path here is a std::string rather than a char pointer, so the nul_in_path case keeps its
  // embedded NUL.
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir_ + "/missing.fidl",
       "Could not read file: Os { code: 2, kind: NotFound, message: \"No such file or "
       "directory\" }"},
      {"directory", directory,
       "Could not read file: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }"},
      {"nul_in_path", std::string("a\0b.fidl", 8),
       "Could not read file: Error { kind: InvalidInput, message: \"file name contained an "
       "unexpected NUL byte\" }"},
      {"fifo", fifo, not_regular},
      {"character_device", "/dev/null", not_regular},
      {"link_to_endless_device", link_to_zero, not_regular},
      {"invalid_utf8", write("bad.fidl", "package a\xFF"),
       "Could not read file: Error { kind: InvalidData, message: \"stream did not contain valid "
       "UTF-8\" }"},
      {"surrogate_encoded", write("surrogate.fidl", "\xED\xA0\x80"),
       "Could not read file: Error { kind: InvalidData, message: \"stream did not contain valid "
       "UTF-8\" }"},
  };
  for (const auto& c : cases) {
    const Result<std::string> r = read_file(c.path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), 3u) << c.name;  // FileReadFailed
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST_F(ReadFileTest, SocketIsNotRegular) {
  const std::string path = dir_ + "/s.fidl";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold a terminating NUL; because the address was zero-initialised, copying
  // fewer bytes than sun_path holds leaves it terminated.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The read happens while the socket is still bound, so the path exists as a socket file when
  // read_file opens it.
  const Result<std::string> r = read_file(path);
  close(fd);
  ASSERT_FALSE(r.ok());
  // A socket cannot be opened at all (ENXIO); either way it is never read.
  EXPECT_EQ(r.error().message().rfind("Could not read file: ", 0), 0u);
}

TEST_F(ReadFileTest, UnreadableFileIsPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = write("locked.fidl", "package a");
  // Mode 0 clears every permission bit, so a non-root open fails with code 13, the error number in
  // the expected message.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const Result<std::string> r = read_file(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Could not read file: Os { code: 13, kind: PermissionDenied, message: \"Permission "
            "denied\" }");
}

}  // namespace
}  // namespace kelvane
