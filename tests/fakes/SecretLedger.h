#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// Every secret the fakes mint or receive (tokens, codes, passwords, cookies), so that a test can
// prove none of them reached the launcher's log or its crash reports. Fakes record; tests scan
// at their end. Process-wide and thread-safe.
class SecretLedger {
 public:
  static SecretLedger& instance();

  // Texts shorter than four characters are not recorded (they would match everywhere).
  void record(std::string secret);
  std::vector<std::string> secrets() const;
  // A text the launcher sent to a fake that collects reports (a crash-report body, a telemetry
  // batch): the scan reads these too.
  void recordSentText(std::string text);
  std::vector<std::string> sentTexts() const;
  // Forgets every secret and sent text (between tests of one process).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;    // Guarded by mutex_.
  std::vector<std::string> sentTexts_;  // Guarded by mutex_.
};

// The recorded secrets that appear in the work directory's launcher_log.txt (when there is one),
// in any of `capturedTexts` (log records, crash-report events and breadcrumbs) or in a text sent
// to a collecting fake. Empty when nothing leaked.
std::vector<std::string> findLeakedSecrets(const std::filesystem::path& workDirectory,
                                           const std::vector<std::string>& capturedTexts);

}  // namespace fakes
