#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "tests/support/environment/TemporaryHome.h"

namespace varnok::filesystem {

// A fresh directory tree per test, the work directory of a temporary home (HOME and the XDG
// directories point beside it), removed after the test (kept when it failed, for a look).
// Helpers build the tree with the standard library so that the code under test is not used to
// set up its own test.
class TempTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<testsupport::TemporaryHome>("quill-fs");
    root_ = home_->workDirectory().string();
  }
  void TearDown() override { home_.reset(); }

  // Runs `body` with the tree as the current directory, then goes back.
  template <class Body>
  void inTree(Body body) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    body();
    std::filesystem::current_path(previous);
  }

  path at(const std::string& relative) const { return path(root_) / relative; }
  std::string native(const std::string& relative) const { return at(relative).string(); }

  void makeDirectory(const std::string& relative) {
    std::filesystem::create_directories(native(relative));
  }
  void makeFile(const std::string& relative, const std::string& content = "content") {
    std::ofstream(native(relative), std::ios::binary) << content;
  }
  void makeLink(const std::string& target, const std::string& relative) {
    ASSERT_EQ(::symlink(target.c_str(), native(relative).c_str()), 0);
  }
  std::string contentOf(const std::string& relative) const {
    std::ifstream in(native(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in a directory of the tree, sorted.
  std::vector<std::string> namesIn(const std::string& relative = ".") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(native(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool present(const std::string& relative) const {
    struct stat info {};
    return ::lstat(native(relative).c_str(), &info) == 0;
  }
  mode_t modeOf(const std::string& relative) const {
    struct stat info {};
    ::lstat(native(relative).c_str(), &info);
    return info.st_mode & 07777;
  }

  posix_filesystem fs_;
  std::unique_ptr<testsupport::TemporaryHome> home_;
  std::string root_;
};

}  // namespace varnok::filesystem
