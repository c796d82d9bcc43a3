#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

#include <utility>

namespace platform::credstore {
namespace {

constexpr const char* kApplication = "quillmere-launcher";

const SecretSchema* schema() {
  static const SecretSchema credentialSchema = {
      "org.quillmere.launcher.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &credentialSchema;
}

struct GlibDeleter {
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
void unrefObject(void* object) {
  g_object_unref(object);
}
using GlibError = std::unique_ptr<GError, GlibDeleter>;
using Table = std::unique_ptr<GHashTable, GlibDeleter>;
using Value = std::unique_ptr<SecretValue, GlibDeleter>;

// The target without a chunk suffix ("|" and three digits).
std::string groupOf(std::string_view target) {
  if (target.size() > 4 && target[target.size() - 4] == '|') {
    const std::string_view base = target.substr(0, target.size() - 4);
    if (inGroup(base, target))
      return std::string(base);
  }
  return std::string(target);
}

Table attributeTable(const std::vector<std::pair<std::string, std::string>>& attributes) {
  Table table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("application"), g_strdup(kApplication));
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table.get(), g_strdup(name.c_str()), g_strdup(value.c_str()));
  return table;
}

// The shared service connection; libsecret keeps one per process.
SecretService* service(GlibError& error) {
  GError* raw = nullptr;
  SecretService* result = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  error.reset(raw);
  return result;
}

}  // namespace

std::shared_ptr<SecretServiceCredentialStore> SecretServiceCredentialStore::open() {
  GlibError error;
  SecretService* connection = service(error);
  if (connection == nullptr)
    return nullptr;
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  error.reset(raw);
  const bool usable = collection != nullptr && !secret_collection_get_locked(collection);
  if (collection != nullptr)
    g_object_unref(collection);
  g_object_unref(connection);
  if (!usable)
    return nullptr;
  return std::shared_ptr<SecretServiceCredentialStore>(new SecretServiceCredentialStore);
}

std::uint32_t SecretServiceCredentialStore::write(const Credential& credential) {
  if (const std::uint32_t invalid = checkCredential(credential))
    return invalid;
  std::vector<std::pair<std::string, std::string>> attributes = {
      {"target", credential.target}, {"group", groupOf(credential.target)}};
  if (credential.comment)
    attributes.emplace_back("comment", *credential.comment);
  const Table table = attributeTable(attributes);
  const Value value(secret_value_new(credential.blob.data(),
                                     static_cast<gssize>(credential.blob.size()),
                                     "application/octet-stream"));
  const std::string label = "Quillmere Launcher: " + credential.target;
  GError* raw = nullptr;
  // An item with the same attributes is replaced; one with the same target and another comment
  // goes afterwards, so the target always has a credential.
  const gboolean stored = secret_password_storev_binary_sync(
      schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw);
  GlibError error(raw);
  if (!stored)
    return kNoSuchLogonSession;
  std::vector<Credential> existing;
  search({{"target", credential.target}}, [](std::string_view) { return true; }, existing);
  for (const Credential& other : existing) {
    if (other.comment == credential.comment)
      continue;
    std::vector<std::pair<std::string, std::string>> stale = {{"target", other.target}};
    if (other.comment)
      stale.emplace_back("comment", *other.comment);
    const Table staleTable = attributeTable(stale);
    GError* ignored = nullptr;
    secret_password_clearv_sync(schema(), staleTable.get(), nullptr, &ignored);
    GlibError dropped(ignored);
  }
  return kSuccess;
}

template <class Keep>
std::uint32_t SecretServiceCredentialStore::search(
    const std::vector<std::pair<std::string, std::string>>& attributes,
    Keep keep,
    std::vector<Credential>& found) {
  found.clear();
  GlibError error;
  SecretService* connection = service(error);
  if (connection == nullptr)
    return kNoSuchLogonSession;
  const Table table = attributeTable(attributes);
  GError* raw = nullptr;
  // Locked items are left out rather than unlocked: no prompt.
  GList* items = secret_service_search_sync(
      connection, schema(), table.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  error.reset(raw);
  g_object_unref(connection);
  if (error)
    return kNoSuchLogonSession;
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    const Table itemAttributes(secret_item_get_attributes(item));
    const auto* target =
        static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "target"));
    const Value secret(secret_item_get_secret(item));
    if (target == nullptr || secret == nullptr || !keep(std::string_view(target)))
      continue;
    Credential credential;
    credential.target = target;
    if (const auto* comment =
            static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "comment"))) {
      credential.comment = comment;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    credential.blob.assign(bytes, length);
    found.push_back(std::move(credential));
  }
  g_list_free_full(items, unrefObject);
  return found.empty() ? kNotFound : kSuccess;
}

std::uint32_t SecretServiceCredentialStore::enumerate(std::string_view filter,
                                                      std::vector<Credential>& found) {
  return search({}, [filter](std::string_view target) { return matchesFilter(filter, target); },
                found);
}

std::uint32_t SecretServiceCredentialStore::enumerateGroup(std::string_view base,
                                                           std::vector<Credential>& found) {
  return search({{"group", std::string(base)}},
                [base](std::string_view target) { return inGroup(base, target); }, found);
}

std::uint32_t SecretServiceCredentialStore::remove(std::string_view target) {
  const Table table = attributeTable({{"target", std::string(target)}});
  GError* raw = nullptr;
  const gboolean removed = secret_password_clearv_sync(schema(), table.get(), nullptr, &raw);
  GlibError error(raw);
  if (error)
    return kNoSuchLogonSession;
  return removed ? kSuccess : kNotFound;
}

}  // namespace platform::credstore
