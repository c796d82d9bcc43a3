/*
 * Keeps one process-wide list of secrets and one of sent texts, both behind the same mutex, and
 * searches collected texts for those secrets. The getters return copies, so the scan runs without
 * holding the lock.
 */
#include "tests/fakes/SecretLedger.h"

#include <fstream>
#include <sstream>

namespace fakes {

SecretLedger& SecretLedger::instance() {
  static SecretLedger ledger;
  return ledger;
}

void SecretLedger::record(std::string secret) {
  if (secret.size() < 4)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  secrets_.push_back(std::move(secret));
}

std::vector<std::string> SecretLedger::secrets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return secrets_;
}

void SecretLedger::recordSentText(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  sentTexts_.push_back(std::move(text));
}

std::vector<std::string> SecretLedger::sentTexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sentTexts_;
}

void SecretLedger::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  secrets_.clear();
  sentTexts_.clear();
}

std::vector<std::string> findLeakedSecrets(const std::filesystem::path& workDirectory,
                                           const std::vector<std::string>& capturedTexts) {
  std::vector<std::string> texts = capturedTexts;
  // sentTexts() returns a copy, so moving strings out of it leaves the ledger as it was.
  for (std::string& sent : SecretLedger::instance().sentTexts())
    texts.push_back(std::move(sent));
  // A log that cannot be opened adds no text, and the other texts are still searched.
  if (std::ifstream log(workDirectory / "launcher_log.txt", std::ios::binary); log) {
    std::ostringstream content;
    content << log.rdbuf();
    texts.push_back(content.str());
  }
  std::vector<std::string> leaked;
  for (const std::string& secret : SecretLedger::instance().secrets()) {
    for (const std::string& text : texts) {
      if (text.find(secret) != std::string::npos) {
        leaked.push_back(secret);
        // One match is enough: a secret found in several texts is listed once for each time it was
        // recorded.
        break;
      }
    }
  }
  return leaked;
}

}  // namespace fakes
