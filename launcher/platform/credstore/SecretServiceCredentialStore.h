#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/platform/credstore/CredentialStore.h"

namespace platform::credstore {

// The credentials as items of the Secret Service's default collection (libsecret): one item per
// credential in the schema "org.quillmere.launcher.Credential", with the attributes
// "application" ("quillmere-launcher"), "target", "group" (the target without a "|" and
// three-digit chunk suffix) and, when present, "comment"; the label "Quillmere Launcher: " and
// the target; the blob as the secret. Nothing here unlocks or prompts: a collection that
// becomes locked makes the calls fail.
//
// Thread-safe (libsecret's synchronous calls on a private main context).
class SecretServiceCredentialStore : public CredentialStore {
 public:
  // The store, when the session bus has a Secret Service whose default collection exists and is
  // unlocked; otherwise null.
  static std::shared_ptr<SecretServiceCredentialStore> open();

  std::uint32_t write(const Credential& credential) override;
  std::uint32_t enumerate(std::string_view filter, std::vector<Credential>& found) override;
  std::uint32_t enumerateGroup(std::string_view base, std::vector<Credential>& found) override;
  std::uint32_t remove(std::string_view target) override;
  std::string_view name() const override { return "Secret Service"; }

 private:
  SecretServiceCredentialStore() = default;
  // The items whose attributes include `attributes`, filtered by `keep` on the target.
  template <class Keep>
  std::uint32_t search(const std::vector<std::pair<std::string, std::string>>& attributes,
                       Keep keep,
                       std::vector<Credential>& found);
};

}  // namespace platform::credstore
