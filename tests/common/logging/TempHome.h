#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh temporary directory that also serves as HOME and the XDG directories, so that no
// test touches the real user's files. Removed when the test passed; kept for a look otherwise.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-log-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      setenv(name, dir_.c_str(), 1);
    }
  }
  ~TempHome() {
    if (!keep_) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& dir() const { return dir_; }
  void keep() { keep_ = true; }

 private:
  std::string dir_;
  bool keep_ = false;
};
