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
// the target; the blob as the secret.
//
// Nothing here unlocks or prompts: every call first checks that the default collection is
// unlocked (a locked one answers kNoSuchLogonSession at once, availability() says "locked"),
// searches never ask to unlock, and the connection to the service refuses every prompt the
// service asks for, so a collection locked between the check and the call fails that call
// rather than raising a dialog.
//
// Thread-safe (libsecret's synchronous calls on a private main context).
class SecretServiceCredentialStore : public CredentialStore {
 public:
  // The store, when the session bus has a Secret Service with a default collection, locked or
  // not (a locked one is waited for, not replaced by another backend); otherwise null.
  static std::shared_ptr<SecretServiceCredentialStore> open();
  ~SecretServiceCredentialStore() override;

  Availability availability() override;
  bool keepsSecretsOutsideFiles() const override { return true; }

  std::uint32_t write(const Credential& credential) override;
  std::uint32_t writeGroup(std::string_view base, const std::vector<Credential>& chunks) override;
  std::uint32_t enumerate(std::string_view filter, std::vector<Credential>& found) override;
  std::uint32_t enumerateGroup(std::string_view base, std::vector<Credential>& found) override;
  std::uint32_t remove(std::string_view target) override;
  std::string_view name() const override { return "Secret Service"; }

 private:
  explicit SecretServiceCredentialStore(void* service) : service_(service) {}
  // One item in, replacing only an item of the same target and comment.
  std::uint32_t store(const Credential& credential);
  // The item of that target and comment.
  std::uint32_t removeItem(const Credential& credential);
  // The items whose attributes include `attributes`, filtered by `keep` on the target.
  template <class Keep>
  std::uint32_t search(const std::vector<std::pair<std::string, std::string>>& attributes,
                       Keep keep,
                       std::vector<Credential>& found);

  void* service_;  // the SecretService that refuses prompts; owned
};

}  // namespace platform::credstore
