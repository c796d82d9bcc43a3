#include "launcher/platform/credstore/CredentialStore.h"

#include <cctype>
#include <cstdlib>

#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"
#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

namespace platform::credstore {

std::shared_ptr<CredentialStore> createCredentialStore() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') {
    if (auto secretService = SecretServiceCredentialStore::open())
      return secretService;
  }
  return std::make_shared<EncryptedFileCredentialStore>(
      EncryptedFileCredentialStore::defaultDirectory());
}

bool matchesFilter(std::string_view filter, std::string_view target) {
  if (!filter.empty() && filter.back() == '*') {
    filter.remove_suffix(1);
    return target.substr(0, filter.size()) == filter;
  }
  return target == filter;
}

bool inGroup(std::string_view base, std::string_view target) {
  if (target == base)
    return true;
  if (target.size() != base.size() + 4 || target.substr(0, base.size()) != base ||
      target[base.size()] != '|') {
    return false;
  }
  for (const char digit : target.substr(base.size() + 1)) {
    if (!std::isdigit(static_cast<unsigned char>(digit)))
      return false;
  }
  return true;
}

std::uint32_t checkCredential(const Credential& credential) {
  return credential.target.empty() || credential.blob.size() > kMaxBlobSize ? kInvalidParameter
                                                                            : kSuccess;
}

}  // namespace platform::credstore
