#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

// Sets environment variables for the length of a test and puts the old values back afterwards.
// Also gives each test a fresh temporary directory that HOME and the XDG directories point into,
// so that no test touches the real user's files. Only while no other thread reads the
// environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("quill-env-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
    set("HOME", (root_ / "home").string());
    set("XDG_CONFIG_HOME", (root_ / "config").string());
    set("XDG_DATA_HOME", (root_ / "data").string());
    set("XDG_CACHE_HOME", (root_ / "cache").string());
    set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    for (const char* name : {"home", "config", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(root_ / name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

  // The temporary directory; HOME is its "home", XDG_CONFIG_HOME its "config", and so on.
  const std::filesystem::path& root() const { return root_; }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0)
      return;
    const char* value = getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};
