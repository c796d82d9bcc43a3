#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "common/src/filesystem/posix_filesystem.h"

namespace varnok::filesystem {

// A fresh directory per test, with HOME and the XDG directories pointed into it, removed after
// the test (kept when it failed, for a look). Helpers build the tree with the standard library
// so that the code under test is not used to set up its own test.
class TempTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Other users (the unprivileged child) must be able to pass through it.
    ::chmod(root_.c_str(), 0755);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      ::setenv(name, root_.c_str(), 1);
    }
  }

  void TearDown() override {
    if (HasFailure()) {
      std::fprintf(stderr, "test tree kept at %s\n", root_.c_str());
      return;
    }
    std::error_code ignored;
    // Give back write access a test may have taken, so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
  }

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
  std::string root_;
};

}  // namespace varnok::filesystem
