#include "launcher/platform/credstore/LibSecretApi.h"

#include <dlfcn.h>

namespace platform::credstore {

const LibSecretApi* libSecret() {
  static const LibSecretApi* const api = []() -> const LibSecretApi* {
    // Kept open for the process: the GObject types it registers cannot be unloaded.
    void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return nullptr;
    static LibSecretApi table;
    bool complete = true;
    // The GLib functions come through libsecret's handle, which searches its dependencies too.
#define QUILL_LIBSECRET_RESOLVE(name)                                        \
  table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;
    QUILL_LIBSECRET_ENTRIES(QUILL_LIBSECRET_RESOLVE)
#undef QUILL_LIBSECRET_RESOLVE
    return complete ? &table : nullptr;
  }();
  return api;
}

}  // namespace platform::credstore
