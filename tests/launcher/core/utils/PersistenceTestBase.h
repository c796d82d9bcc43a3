#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/src/filesystem/path.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

// Fixture of the persistence tests: a fresh temporary directory that is also HOME and every XDG
// directory (so no test touches the user's files or key), a work directory in it, a real and a
// fault-injecting filesystem over it, the log records and a fresh in-memory crash reporter.
namespace varnok::filesystem {
inline void PrintTo(const path& p, std::ostream* out) {
  *out << '"' << p.string() << '"';
}
}  // namespace varnok::filesystem

class PersistenceTestBase : public ::testing::Test {
 protected:
  // Makes the directories and points HOME and XDG at them, so members may use dir_.
  PersistenceTestBase();
  void SetUp() override;
  void TearDown() override;

  static void writeText(const varnok::filesystem::path& file, const std::string& text);
  static std::string readText(const varnok::filesystem::path& file);
  static bool exists(const varnok::filesystem::path& file);
  static unsigned mode(const varnok::filesystem::path& file);
  // Names in the directory, sorted.
  static std::vector<std::string> list(const varnok::filesystem::path& directory);
  static Json::Value parse(const std::string& text);
  // Makes `operation` of faulty_ fail with `error` (on the path, on the Nth such call).
  void inject(varnok::filesystem::fs_operation operation,
              std::errc error,
              std::optional<varnok::filesystem::path> onlyFor = {},
              unsigned onCall = 0);

  // Messages of the breadcrumbs and events recorded so far, oldest first.
  static std::vector<std::string> breadcrumbs();
  static std::vector<std::string> events();
  // True when some record, breadcrumb or event contains `text`.
  bool logged(const std::string& text) const;
  static bool crumbed(const std::string& text);
  static bool reported(const std::string& text);
  // Waits up to ten seconds for `condition`.
  static bool eventually(const std::function<bool()>& condition);

  std::string root_;
  varnok::filesystem::path dir_;  // the work directory
  varnok::filesystem::posix_filesystem real_;
  varnok::filesystem::fault_injecting_filesystem faulty_{real_};
  // Log records so far; the saver logs from its event thread.
  std::vector<std::string> records() const;

 private:
  mutable std::mutex recordsMutex_;
  std::vector<std::string> records_;  // Guarded by recordsMutex_.
};

class EventThread;

// The same with a started event thread for savers, stopped after the test.
class EventThreadPersistenceTest : public PersistenceTestBase {
 protected:
  EventThreadPersistenceTest();
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<EventThread> eventThread_;
};
