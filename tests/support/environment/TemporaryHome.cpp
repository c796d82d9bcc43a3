/*
 * Builds a throw-away directory tree and points the process environment at it. Both set and unset
 * first go through remember, which stores the value from before the first change, and the
 * destructor writes those values back before it decides whether to delete the tree. Environment
 * changes are process-wide.
 */
#include "tests/support/environment/TemporaryHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

namespace testsupport {

TemporaryHome::TemporaryHome(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in the string's own buffer, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  root_ = pattern;
  ::chmod(root_.c_str(), 0755);
  const std::pair<const char*, const char*> directories[] = {{"HOME", "home"},
                                                             {"XDG_CONFIG_HOME", "config"},
                                                             {"XDG_DATA_HOME", "data"},
                                                             {"XDG_CACHE_HOME", "cache"},
                                                             {"XDG_STATE_HOME", "state"},
                                                             {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& [variable, name] : directories) {
    std::filesystem::create_directory(root_ / name);
    set(variable, (root_ / name).string());
  }
  std::filesystem::create_directory(workDirectory());
  ::chmod(workDirectory().c_str(), 0755);
}

TemporaryHome::~TemporaryHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (keep_ || (test != nullptr && test->result()->Failed())) {
    std::fprintf(stderr, "test tree kept at %s\n", root_.c_str());
    return;
  }
  std::error_code ignored;
  // Give back the access a test may have taken away, so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The chmod must come before the increment, which is what opens the directory to descend into
    // it; symlinks are left out because chmod would follow them.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(root_, ignored);
}

void TemporaryHome::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void TemporaryHome::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void TemporaryHome::remember(const std::string& name) {
  // Only the first call for a name records: after A=1, set(A, 2) and set(A, 3), the saved value is
  // still 1. A variable that was not set is saved as nullopt, so the destructor removes it again.
  if (saved_.count(name) != 0)
    return;
  const char* value = ::getenv(name.c_str());
  saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace testsupport
