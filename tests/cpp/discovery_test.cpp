// Project discovery on temporary directory trees: the extension filter, links,
// path joining, cycles of links, deep trees and unreadable directories.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "collect/fidl_project.h"

namespace kelvane {
namespace {

using Paths = std::vector<std::string>;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvane-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    // Depth-first removal that does not follow links; restores permissions first.
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat* st, int type, struct FTW*) {
          if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
            ::chmod(path, 0700);
            ::rmdir(path);
          } else {
            (void)st;
            ::unlink(path);
          }
          return 0;
        },
        64, FTW_DEPTH | FTW_PHYS);
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  void make_dir(const std::string& relative) const {
    ASSERT_EQ(::mkdir(at(relative).c_str(), 0700), 0) << relative;
  }
  void make_file(const std::string& relative) const {
    const int fd = ::open(at(relative).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << relative;
    ::close(fd);
  }
  void make_link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0) << relative;
  }

  // The entry names of a directory in the system's listing order.
  static Paths listing(const std::string& dir) {
    Paths names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
  }

  static Paths found(const std::string& dir) {
    auto result = find_fidl_files(dir);
    EXPECT_TRUE(result.ok()) << result.error().listing_message();
    return result.ok() ? result.value() : Paths{};
  }
  static Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::string root_;
};

TEST_F(DiscoveryTest, ExtensionFilter) {
  for (const char* name : {"a.fidl", "b.FIDL", "c.fidl2", ".fidl", ".hidden.fidl", "x.tar.fidl",
                           "fidl", "y.fid", "z.fidl.bak"}) {
    make_file(name);
  }
  EXPECT_EQ(sorted(found(root_)), sorted({at("a.fidl"), at(".hidden.fidl"), at("x.tar.fidl")}));
}

TEST_F(DiscoveryTest, EmptyDirectory) {
  EXPECT_EQ(found(root_), Paths{});
}

// Nothing to list is not an error: missing paths, files, NUL bytes, "".
TEST_F(DiscoveryTest, NotADirectoryGivesEmptyList) {
  make_file("a.fidl");
  make_dir("sub");
  make_file("sub/b.fidl");
  EXPECT_EQ(found(at("missing")), Paths{});
  EXPECT_EQ(found(at("a.fidl")), Paths{});
  EXPECT_EQ(found(""), Paths{});
  // Truncated at the NUL this would name the directory holding sub/b.fidl.
  EXPECT_EQ(found(at("sub") + std::string("\0/x", 3)), Paths{});
  EXPECT_EQ(found(root_ + std::string("\0", 1)), Paths{});
}

// Subdirectory results stand where the subdirectory stands in its parent's listing.
TEST_F(DiscoveryTest, DepthFirstInListingOrder) {
  for (const char* name : {"p.fidl", "q.fidl", "r.fidl", "notes.txt"}) make_file(name);
  make_dir("sub");
  for (const char* name : {"s1.fidl", "s2.fidl", "s3.idl"}) make_file(std::string("sub/") + name);

  Paths expected;
  for (const std::string& name : listing(root_)) {
    if (name == "sub") {
      for (const std::string& inner : listing(at("sub"))) {
        if (inner != "s3.idl") expected.push_back(at("sub/" + inner));
      }
    } else if (name != "notes.txt") {
      expected.push_back(at(name));
    }
  }
  EXPECT_EQ(found(root_), expected);
}

TEST_F(DiscoveryTest, LinksAndDirectoryNames) {
  make_dir("d.fidl");
  make_file("d.fidl/in.fidl");
  make_link(at("nowhere"), "e.fidl");  // dangling: listed
  make_dir("real");
  make_file("real/r.fidl");
  make_link(at("real"), "linked");  // a link to a directory is searched like it
  make_link("real/r.fidl", "file-link.fidl");
  EXPECT_EQ(sorted(found(root_)), sorted({at("d.fidl/in.fidl"), at("e.fidl"), at("real/r.fidl"),
                                          at("linked/r.fidl"), at("file-link.fidl")}));
}

// Relative input stays relative; a trailing slash is not doubled.
TEST_F(DiscoveryTest, RelativeInput) {
  make_dir("proj");
  make_file("proj/a.fidl");
  make_dir("proj/sub");
  make_file("proj/sub/b.fidl");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  const Paths plain = found("proj");
  const Paths slash = found("proj/");
  const Paths dotted = found("./proj");
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(sorted(plain), sorted({"proj/a.fidl", "proj/sub/b.fidl"}));
  EXPECT_EQ(sorted(slash), sorted({"proj/a.fidl", "proj/sub/b.fidl"}));
  EXPECT_EQ(sorted(dotted), sorted({"./proj/a.fidl", "./proj/sub/b.fidl"}));
}

// Links back to a directory on the descent path are neither entered nor listed,
// whatever their names; each real file is found once.
TEST_F(DiscoveryTest, LinkCyclesEnd) {
  make_file("top.fidl");
  make_link(".", "self");
  make_link(".", "again.fidl");
  make_dir("sub");
  make_file("sub/s.fidl");
  make_link("..", "sub/up");
  make_link(root_, "sub/x.fidl");
  make_dir("sub/deeper");
  make_link("../..", "sub/deeper/loop.fidl");
  EXPECT_EQ(sorted(found(root_)), sorted({at("top.fidl"), at("sub/s.fidl")}));
  // Entered through a link, the start directory is on the path as well.
  const std::string alias = root_ + "-alias";
  ASSERT_EQ(::symlink(root_.c_str(), alias.c_str()), 0);
  EXPECT_EQ(sorted(found(alias)), sorted({alias + "/top.fidl", alias + "/sub/s.fidl"}));
  ::unlink(alias.c_str());
}

// Two links into one directory from outside the descent path are both searched.
TEST_F(DiscoveryTest, SharedDirectoryIsNotACycle) {
  make_dir("shared");
  make_file("shared/x.fidl");
  make_dir("a");
  make_dir("b");
  make_link(at("shared"), "a/link");
  make_link(at("shared"), "b/link");
  EXPECT_EQ(found(at("a")), sorted({at("a/link/x.fidl")}));
  EXPECT_EQ(sorted(found(root_)),
            sorted({at("shared/x.fidl"), at("a/link/x.fidl"), at("b/link/x.fidl")}));
}

// The tools' walk enters each directory once and lists each file once, under
// the first path that reaches it, with the identity it saw.
TEST_F(DiscoveryTest, RevisitNeverTakesEachDirectoryAndFileOnce) {
  make_dir("shared");
  make_file("shared/x.fidl");
  make_dir("a");
  make_dir("b");
  make_link(at("shared"), "a/link");
  make_link(at("shared"), "b/link");
  make_link("shared/x.fidl", "y.fidl");  // a second name of x.fidl
  std::vector<FileIdentity> identities;
  auto result = find_fidl_files(root_, Revisit::kNever, &identities);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat(at("shared/x.fidl").c_str(), &st), 0);
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_TRUE(identities[0].known);
  EXPECT_EQ(identities[0].dev, st.st_dev);
  EXPECT_EQ(identities[0].ino, st.st_ino);
}

// Two links to the next directory on each level: 2^levels paths to one file.
// The module's walk takes every path; the tools' walk each directory once.
TEST_F(DiscoveryTest, RevisitNeverKeepsLinkLaddersLinear) {
  constexpr int kLevels = 40;
  for (int level = 0; level <= kLevels; ++level) make_dir("d" + std::to_string(level));
  for (int level = 0; level < kLevels; ++level) {
    const std::string next = "../d" + std::to_string(level + 1);
    make_link(next, "d" + std::to_string(level) + "/a");
    make_link(next, "d" + std::to_string(level) + "/b");
  }
  make_file("d40/f.fidl");
  auto once = find_fidl_files(at("d0"), Revisit::kNever);
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once.value().size(), 1u);
  auto every_path = find_fidl_files(at("d32"));  // eight levels: 2^8 paths
  ASSERT_TRUE(every_path.ok());
  EXPECT_EQ(every_path.value().size(), 256u);
}

// A deep tree neither overflows the stack nor holds a descriptor per level.
TEST_F(DiscoveryTest, DeepTree) {
  constexpr int kDepth = 1500;  // a path of about 3000 bytes, within PATH_MAX
  std::string relative = "d";
  make_dir(relative);
  for (int i = 1; i < kDepth; ++i) {
    relative += "/d";
    make_dir(relative);
  }
  make_file(relative + "/bottom.fidl");

  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto result = find_fidl_files(root_);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);

  ASSERT_TRUE(result.ok()) << result.error().listing_message();
  EXPECT_EQ(result.value(), Paths{at(relative + "/bottom.fidl")});
}

TEST_F(DiscoveryTest, UnreadableDirectoryFailsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  make_file("a.fidl");
  make_dir("locked");
  make_file("locked/b.fidl");
  ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
  auto result = find_fidl_files(root_);
  ::chmod(at("locked").c_str(), 0700);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, EACCES);
  EXPECT_EQ(result.error().listing_message(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kelvane
