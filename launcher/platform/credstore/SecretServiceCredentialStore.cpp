#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

#include <algorithm>
#include <utility>

#include "launcher/platform/credstore/LibSecretApi.h"

namespace platform::credstore {
namespace {

constexpr const char* kApplication = "quillmere-launcher";

// The library's functions; only called once open() has loaded them.
const LibSecretApi& api() {
  return *libSecret();
}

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
  void operator()(GError* error) const { api().g_error_free(error); }
  void operator()(GHashTable* table) const { api().g_hash_table_unref(table); }
  void operator()(SecretValue* value) const { api().secret_value_unref(value); }
};
void unrefObject(void* object) {
  api().g_object_unref(object);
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
  Table table(
      api().g_hash_table_new_full(api().g_str_hash, api().g_str_equal, api().g_free, api().g_free));
  api().g_hash_table_insert(table.get(), api().g_strdup("application"),
                            api().g_strdup(kApplication));
  for (const auto& [name, value] : attributes)
    api().g_hash_table_insert(table.get(), api().g_strdup(name.c_str()),
                              api().g_strdup(value.c_str()));
  return table;
}

std::vector<std::pair<std::string, std::string>> itemAttributes(const Credential& credential) {
  std::vector<std::pair<std::string, std::string>> attributes = {
      {"target", credential.target}, {"group", groupOf(credential.target)}};
  if (credential.comment)
    attributes.emplace_back("comment", *credential.comment);
  return attributes;
}

// A connection to the Secret Service that answers every prompt the service asks for with an
// error, without showing it: libsecret runs prompts through these class functions, so no call
// on this connection (or on the collections and items found through it) can raise a dialog.
GType noPromptServiceType();

GVariant* refusePromptSync(SecretService*,
                           SecretPrompt*,
                           GCancellable*,
                           const GVariantType*,
                           GError** error) {
  api().g_set_error_literal(error, api().g_io_error_quark(), G_IO_ERROR_PERMISSION_DENIED,
                            "prompts are refused");
  return nullptr;
}

void refusePrompt(SecretService* service,
                  SecretPrompt*,
                  const GVariantType*,
                  GCancellable*,
                  GAsyncReadyCallback callback,
                  gpointer data) {
  GTask* task = api().g_task_new(service, nullptr, callback, data);
  api().g_task_return_new_error(task, api().g_io_error_quark(), G_IO_ERROR_PERMISSION_DENIED,
                                "prompts are refused");
  api().g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(
      api().g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

struct NoPromptService {
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent;
};

void noPromptServiceClassInit(gpointer klass, gpointer) {
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_sync = refusePromptSync;
  service->prompt_async = refusePrompt;
  service->prompt_finish = refusePromptFinish;
}

GType noPromptServiceType() {
  static const GType type = api().g_type_register_static_simple(
      api().secret_service_get_type(), "QuillNoPromptSecretService", sizeof(NoPromptServiceClass),
      noPromptServiceClassInit, sizeof(NoPromptService), nullptr, GTypeFlags(0));
  return type;
}

SecretService* asService(void* service) {
  return static_cast<SecretService*>(service);
}

}  // namespace

std::shared_ptr<SecretServiceCredentialStore> SecretServiceCredentialStore::open() {
  // Without libsecret there is no Secret Service to use.
  if (libSecret() == nullptr)
    return nullptr;
  GError* raw = nullptr;
  SecretService* connection = api().secret_service_open_sync(
      noPromptServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  GlibError error(raw);
  if (connection == nullptr)
    return nullptr;
  std::shared_ptr<SecretServiceCredentialStore> store(new SecretServiceCredentialStore(connection));
  // A locked collection counts: the store answers "locked" until it is unlocked, rather than
  // the launcher moving the user's secrets to another backend.
  if (store->availability() == Availability::unreachable)
    return nullptr;
  return store;
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() {
  api().g_object_unref(asService(service_));
}

CredentialStore::Availability SecretServiceCredentialStore::availability() {
  // Asked anew each time: the collection's proxy carries the lock state as it is now.
  GError* raw = nullptr;
  SecretCollection* collection = api().secret_collection_for_alias_sync(
      asService(service_), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  GlibError error(raw);
  if (collection == nullptr)
    return Availability::unreachable;
  const bool locked = api().secret_collection_get_locked(collection);
  api().g_object_unref(collection);
  return locked ? Availability::locked : Availability::available;
}

std::uint32_t SecretServiceCredentialStore::store(const Credential& credential) {
  const Table table = attributeTable(itemAttributes(credential));
  const Value value(api().secret_value_new(credential.blob.data(),
                                           static_cast<gssize>(credential.blob.size()),
                                           "application/octet-stream"));
  const std::string label = "Quillmere Launcher: " + credential.target;
  GError* raw = nullptr;
  // An item with the same attributes (target and comment) is replaced; others stay.
  const gboolean stored = api().secret_service_store_sync(
      asService(service_), schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
      value.get(), nullptr, &raw);
  GlibError error(raw);
  return stored ? kSuccess : kNoSuchLogonSession;
}

std::uint32_t SecretServiceCredentialStore::removeItem(const Credential& credential) {
  const Table table = attributeTable(itemAttributes(credential));
  GError* raw = nullptr;
  const gboolean removed =
      api().secret_service_clear_sync(asService(service_), schema(), table.get(), nullptr, &raw);
  GlibError error(raw);
  if (error)
    return kNoSuchLogonSession;
  return removed ? kSuccess : kNotFound;
}

std::uint32_t SecretServiceCredentialStore::write(const Credential& credential) {
  if (const std::uint32_t invalid = checkCredential(credential))
    return invalid;
  if (availability() != Availability::available)
    return kNoSuchLogonSession;
  if (const std::uint32_t failed = store(credential))
    return failed;
  // One with the same target and another comment goes afterwards, so the target always has a
  // credential.
  std::vector<Credential> existing;
  search(
      {{"target", credential.target}}, [](std::string_view) { return true; }, existing);
  for (const Credential& other : existing) {
    if (other.comment != credential.comment)
      removeItem(other);
  }
  return kSuccess;
}

std::uint32_t SecretServiceCredentialStore::writeGroup(std::string_view base,
                                                       const std::vector<Credential>& chunks) {
  if (const std::uint32_t invalid = checkGroup(base, chunks))
    return invalid;
  if (availability() != Availability::available)
    return kNoSuchLogonSession;
  // The new chunks go in beside the old ones (their comments differ), the first one last: up to
  // that point a reader finds the old value whole.
  for (std::size_t index = chunks.size(); index-- > 0;) {
    if (const std::uint32_t failed = store(chunks[index]))
      return failed;
  }
  // Then what is no longer current goes. A second writer's newer first chunk may have landed
  // meanwhile: only items of neither this value nor a whole later one are removed here, and
  // the reader's rule picks the same value in every process.
  std::vector<Credential> existing;
  if (enumerateGroup(base, existing) != kSuccess)
    return kSuccess;
  const auto current = currentChunks(base, existing);
  if (!current)
    return kSuccess;
  for (const Credential& old : existing) {
    if (std::find(current->begin(), current->end(), old) == current->end())
      removeItem(old);
  }
  return kSuccess;
}

template <class Keep>
std::uint32_t SecretServiceCredentialStore::search(
    const std::vector<std::pair<std::string, std::string>>& attributes,
    Keep keep,
    std::vector<Credential>& found) {
  found.clear();
  if (availability() != Availability::available)
    return kNoSuchLogonSession;
  const Table table = attributeTable(attributes);
  GError* raw = nullptr;
  // No SECRET_SEARCH_UNLOCK: locked items are left out rather than unlocked.
  GList* items = api().secret_service_search_sync(
      asService(service_), schema(), table.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  GlibError error(raw);
  if (error)
    return kNoSuchLogonSession;
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    const Table itemAttributes(api().secret_item_get_attributes(item));
    const auto* target =
        static_cast<const char*>(api().g_hash_table_lookup(itemAttributes.get(), "target"));
    const Value secret(api().secret_item_get_secret(item));
    if (target == nullptr || secret == nullptr || !keep(std::string_view(target)))
      continue;
    Credential credential;
    credential.target = target;
    if (const auto* comment =
            static_cast<const char*>(api().g_hash_table_lookup(itemAttributes.get(), "comment"))) {
      credential.comment = comment;
    }
    gsize length = 0;
    const gchar* bytes = api().secret_value_get(secret.get(), &length);
    credential.blob.assign(bytes, length);
    found.push_back(std::move(credential));
  }
  api().g_list_free_full(items, unrefObject);
  return found.empty() ? kNotFound : kSuccess;
}

std::uint32_t SecretServiceCredentialStore::enumerate(std::string_view filter,
                                                      std::vector<Credential>& found) {
  return search(
      {}, [filter](std::string_view target) { return matchesFilter(filter, target); }, found);
}

std::uint32_t SecretServiceCredentialStore::enumerateGroup(std::string_view base,
                                                           std::vector<Credential>& found) {
  return search(
      {{"group", std::string(base)}},
      [base](std::string_view target) { return inGroup(base, target); }, found);
}

std::uint32_t SecretServiceCredentialStore::remove(std::string_view target) {
  if (availability() != Availability::available)
    return kNoSuchLogonSession;
  const Table table = attributeTable({{"target", std::string(target)}});
  GError* raw = nullptr;
  const gboolean removed =
      api().secret_service_clear_sync(asService(service_), schema(), table.get(), nullptr, &raw);
  GlibError error(raw);
  if (error)
    return kNoSuchLogonSession;
  return removed ? kSuccess : kNotFound;
}

}  // namespace platform::credstore
