#pragma once

#include <libsecret/secret.h>

namespace platform::credstore {

// Every function of libsecret and of the GLib under it that the Secret Service store calls, by
// symbol name; the types come from the libraries' headers. Nothing is linked against them: the
// table is taken from libsecret-1.so.0 when the store is first opened, so a launcher that never
// meets a session bus (a windowless start) loads neither libsecret nor its libraries.
#define QUILL_LIBSECRET_ENTRIES(X)    \
  X(g_error_free)                     \
  X(g_free)                           \
  X(g_hash_table_insert)              \
  X(g_hash_table_lookup)              \
  X(g_hash_table_new_full)            \
  X(g_hash_table_unref)               \
  X(g_io_error_quark)                 \
  X(g_list_free_full)                 \
  X(g_object_unref)                   \
  X(g_set_error_literal)              \
  X(g_str_equal)                      \
  X(g_str_hash)                       \
  X(g_strdup)                         \
  X(g_task_new)                       \
  X(g_task_propagate_pointer)         \
  X(g_task_return_new_error)          \
  X(g_type_register_static_simple)    \
  X(secret_collection_for_alias_sync) \
  X(secret_collection_get_locked)     \
  X(secret_item_get_attributes)       \
  X(secret_item_get_secret)           \
  X(secret_service_clear_sync)        \
  X(secret_service_get_type)          \
  X(secret_service_open_sync)         \
  X(secret_service_search_sync)       \
  X(secret_service_store_sync)        \
  X(secret_value_get)                 \
  X(secret_value_new)                 \
  X(secret_value_unref)

struct LibSecretApi {
#define QUILL_LIBSECRET_FIELD(name) decltype(&::name) name = nullptr;
  QUILL_LIBSECRET_ENTRIES(QUILL_LIBSECRET_FIELD)
#undef QUILL_LIBSECRET_FIELD
};

// The table, loaded on the first call and kept for the process (thread-safe); null when
// libsecret cannot be loaded or lacks one of the functions.
const LibSecretApi* libSecret();

}  // namespace platform::credstore
