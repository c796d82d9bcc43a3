#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// The one way tests keep off the real user's files: a fresh temporary directory whose "home",
// "config", "data", "cache", "state" and "runtime" HOME and the XDG directories point at, and a
// "work" directory for the launcher's work directory. The environment is put back and the tree
// removed when it goes; a test that failed keeps its tree for a look (the path is printed).
// Other users (an unprivileged child) may pass through the tree.
// One per test, made on the test's thread while no other thread reads the environment.
class TemporaryHome {
 public:
  explicit TemporaryHome(const std::string& prefix = "quill-test");
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  ~TemporaryHome();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path workDirectory() const { return root_ / "work"; }
  std::string dir() const { return root_.string(); }

  // Sets or unsets a variable until the home goes.
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Keeps the tree even when the test passed.
  void keep() { keep_ = true; }

 private:
  void remember(const std::string& name);

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
  bool keep_ = false;
};

}  // namespace testsupport
