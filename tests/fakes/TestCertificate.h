#pragma once

#include <filesystem>
#include <string>

namespace fakes {

// A self-signed certificate for 127.0.0.1 and localhost, made when the test runs (nothing that
// expires is committed). Its files are written into the directory given; the queue trusts it
// through NetQueue::setCaFileForTesting(certificatePath()).
class TestCertificate {
 public:
  explicit TestCertificate(const std::filesystem::path& directory);

  const std::filesystem::path& certificatePath() const { return certificatePath_; }
  const std::filesystem::path& privateKeyPath() const { return privateKeyPath_; }
  // Base64 of the SHA-256 of the public key (DER), the form request pins take.
  const std::string& publicKeyPin() const { return publicKeyPin_; }

 private:
  std::filesystem::path certificatePath_;
  std::filesystem::path privateKeyPath_;
  std::string publicKeyPin_;
};

}  // namespace fakes
