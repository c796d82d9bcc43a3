#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Collects what the code under test logs: the log records (from any thread), and the
// breadcrumbs and reports of a fresh in-memory crash reporter that it sets up. When it goes,
// the log state, the path aliases and the crash reporter are reset as at load.
// One per test, made and destroyed while no other thread logs.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  // Log records so far, oldest first.
  std::vector<std::string> records() const;
  // Whether some record holds `fragment`, and how many do.
  bool contains(const std::string& fragment) const;
  std::size_t count(const std::string& fragment) const;

  // Messages of the crash reporter's breadcrumbs and captured events, oldest first.
  static std::vector<std::string> breadcrumbs();
  static std::vector<std::string> reports();

 private:
  struct Records;
  std::shared_ptr<Records> records_;  // shared with the sink
};

}  // namespace testsupport
