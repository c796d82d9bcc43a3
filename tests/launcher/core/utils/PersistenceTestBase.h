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
#include "tests/support/environment/LogCapture.h"
#include "tests/support/environment/TemporaryHome.h"
#include "tests/support/filesystem/fault_injecting_filesystem.h"

// Fixture of the persistence tests: a temporary home (so no test touches the user's files or
// key) with its work directory, a real and a fault-injecting filesystem over it, and the log
// capture (records, breadcrumbs and reports of a fresh in-memory crash reporter).
namespace varnok::filesystem {
inline void PrintTo(const path& p, std::ostream* out) {
  *out << '"' << p.string() << '"';
}
}  // namespace varnok::filesystem

class PersistenceTestBase : public ::testing::Test {
 protected:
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
  // How many records contain `text`.
  std::size_t timesLogged(const std::string& text) const;
  static bool crumbed(const std::string& text);
  static bool reported(const std::string& text);
  // Waits up to ten seconds for `condition`.
  static bool eventually(const std::function<bool()>& condition);

  testsupport::TemporaryHome home_{"quill-persist"};
  std::string root_ = home_.dir();
  varnok::filesystem::path dir_ = varnok::filesystem::path(home_.workDirectory().string());
  varnok::filesystem::posix_filesystem real_;
  varnok::filesystem::fault_injecting_filesystem faulty_{real_};
  // Log records so far; the saver logs from its event thread.
  std::vector<std::string> records() const;

 private:
  std::unique_ptr<testsupport::LogCapture> log_;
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
