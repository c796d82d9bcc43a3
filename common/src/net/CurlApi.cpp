/*
 * Opens libcurl at run time, resolves its functions into one table and forwards each wrapper
 * through that table. A single macro list produces both the table's fields and the symbol lookups,
 * so an entry added to it is declared and resolved together. load() completes the table before it
 * sets the loaded flag, and the wrappers test the flag before they touch the table, which is why
 * they need no lock. At exit the flag is cleared before libcurl is shut down.
 */
#include "common/src/net/CurlApi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace varnok::net {
namespace {

// Every entry point the table holds, by its libcurl symbol name; the types come from the
// declarations in libcurl's headers (nothing is linked against them).
#define QUILL_CURL_ENTRIES(X) \
  X(curl_global_init)         \
  X(curl_global_cleanup)      \
  X(curl_easy_init)           \
  X(curl_easy_cleanup)        \
  X(curl_easy_reset)          \
  X(curl_easy_perform)        \
  X(curl_easy_setopt)         \
  X(curl_easy_getinfo)        \
  X(curl_easy_strerror)       \
  X(curl_multi_init)          \
  X(curl_multi_cleanup)       \
  X(curl_multi_add_handle)    \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform)       \
  X(curl_multi_wait)          \
  X(curl_multi_poll)          \
  X(curl_multi_wakeup)        \
  X(curl_multi_info_read)     \
  X(curl_share_init)          \
  X(curl_share_setopt)        \
  X(curl_share_cleanup)       \
  X(curl_slist_append)        \
  X(curl_slist_free_all)      \
  X(curl_version_info)        \
  X(curl_url)                 \
  X(curl_url_cleanup)         \
  X(curl_url_set)             \
  X(curl_url_get)             \
  X(curl_free)

// One pointer per listed function, null until resolved. decltype takes the exact signature from
// the header without needing the symbol at link time.
struct Entries {
#define QUILL_CURL_FIELD(name) decltype(&::name) name = nullptr;
  QUILL_CURL_ENTRIES(QUILL_CURL_FIELD)
#undef QUILL_CURL_FIELD
};

Entries entries;
// Stored with release and read with acquire, so a thread that sees 1 also sees the filled table.
std::atomic<int> loaded{0};
// Guards loading, exit cleanup and the settings below.
std::mutex loadMutex;
std::string libraryName = "libcurl.so.4";
unsigned requiredVersion = CurlApi::kRequiredVersion;
bool cleanupRegistered = false;

// Fills `table` from the opened library; false when any symbol is missing.
bool resolve(void* library, Entries& table) {
  bool complete = true;
// The name serves as field, type and symbol text at once. A missing symbol does not stop the
// lookups; it only makes the result false.
#define QUILL_CURL_RESOLVE(name)                                             \
  table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;
  QUILL_CURL_ENTRIES(QUILL_CURL_RESOLVE)
#undef QUILL_CURL_RESOLVE
  return complete;
}

// Without the options of kRequiredVersion the protocol restrictions would silently not apply.
bool recentEnough(Entries& table) {
  // version_num holds major, minor and patch in one byte each: 0x075500 is 7.85.0, so 7.84.0
  // (0x075400) is refused and 8.0.0 (0x080000) passes.
  const curl_version_info_data* info = table.curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version_num >= requiredVersion;
}

bool on() {
  return loaded.load(std::memory_order_acquire) != 0;
}

}  // namespace

// A failed call leaves the shared table and the flag as they were, so a later call can try again.
bool CurlApi::load() {
  std::lock_guard<std::mutex> lock(loadMutex);
  if (on())
    return true;
  // The handle is kept for the life of the process: libcurl's exit cleanup runs after it.
  void* library = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return false;
  // Resolved into a local first, so a library that is refused never leaves its pointers in the
  // shared table.
  Entries table;
  // The order matters: the version is asked through the resolved table, and global initialisation
  // comes last, so a library refused earlier needs no global cleanup before it is closed.
  if (!resolve(library, table) || !recentEnough(table) ||
      table.curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    ::dlclose(library);
    return false;
  }
  // Written before the flag; the other way round, a wrapper could call through a null pointer.
  entries = table;
  loaded.store(1, std::memory_order_release);
  // Keeps the exit handler registered once, even if load() succeeds again after a cleanup.
  if (!cleanupRegistered) {
    cleanupRegistered = true;
    std::atexit(&CurlApi::cleanupAtExit);
  }
  return true;
}

void CurlApi::cleanupAtExit() {
  std::lock_guard<std::mutex> lock(loadMutex);
  if (!on())
    return;
  // Cleared first, so wrappers called later during exit, for example from static destructors,
  // return their failure value instead of entering a library that was shut down.
  loaded.store(0, std::memory_order_release);
  entries.curl_global_cleanup();
}

bool CurlApi::isLoaded() {
  return on();
}

// Used by the next load() that has to open the library; one already loaded stays in use.
void CurlApi::setLibraryNameForTesting(std::string name) {
  std::lock_guard<std::mutex> lock(loadMutex);
  libraryName = std::move(name);
}

void CurlApi::setRequiredVersionForTesting(unsigned versionNum) {
  std::lock_guard<std::mutex> lock(loadMutex);
  requiredVersion = versionNum;
}

// Null is also what libcurl returns when it cannot make a handle, so callers need only one test.
CURL* CurlApi::curl_easy_init() {
  return on() ? entries.curl_easy_init() : nullptr;
}

void CurlApi::curl_easy_cleanup(CURL* easy) {
  if (on())
    entries.curl_easy_cleanup(easy);
}

void CurlApi::curl_easy_reset(CURL* easy) {
  if (on())
    entries.curl_easy_reset(easy);
}

CURLcode CurlApi::curl_easy_perform(CURL* easy) {
  return on() ? entries.curl_easy_perform(easy) : CURLE_FAILED_INIT;
}

// libcurl's function is variadic and reads its argument as the type the option calls for. The
// fixed parameter types here make sure that an int, for instance, is widened to long before it is
// passed.
CURLcode CurlApi::curl_easy_setopt(CURL* easy, CURLoption option, long value) {
  return on() ? entries.curl_easy_setopt(easy, option, value) : CURLE_FAILED_INIT;
}

CURLcode CurlApi::curl_easy_setopt(CURL* easy, CURLoption option, const void* value) {
  return on() ? entries.curl_easy_setopt(easy, option, value) : CURLE_FAILED_INIT;
}

// The option alone tells libcurl which signature to call the pointer with, so the compiler does
// not catch a callback that does not fit its option.
CURLcode CurlApi::setoptCallback(CURL* easy, CURLoption option, void (*callback)()) {
  return on() ? entries.curl_easy_setopt(easy, option, callback) : CURLE_FAILED_INIT;
}

// Has a name of its own because int64_t and long are the same type on 64-bit Linux and could not
// be told apart as overloads.
CURLcode CurlApi::curl_easy_setopt_large(CURL* easy, CURLoption option, std::int64_t value) {
  return on() ? entries.curl_easy_setopt(easy, option, static_cast<curl_off_t>(value))
              : CURLE_FAILED_INIT;
}

// `out` must point to the type that `info` yields, such as a long for CURLINFO_RESPONSE_CODE. It
// is not written when the library is not loaded.
CURLcode CurlApi::curl_easy_getinfo(CURL* easy, CURLINFO info, void* out) {
  return on() ? entries.curl_easy_getinfo(easy, info, out) : CURLE_FAILED_INIT;
}

// An empty string rather than null, so the result can go straight into a message.
const char* CurlApi::curl_easy_strerror(CURLcode code) {
  return on() ? entries.curl_easy_strerror(code) : "";
}

CURLM* CurlApi::curl_multi_init() {
  return on() ? entries.curl_multi_init() : nullptr;
}

CURLMcode CurlApi::curl_multi_cleanup(CURLM* multi) {
  return on() ? entries.curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return on() ? entries.curl_multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return on() ? entries.curl_multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_perform(CURLM* multi, int* running) {
  if (on())
    return entries.curl_multi_perform(multi, running);
  // Zeroed so that a loop that runs until no transfer is left comes to an end.
  if (running != nullptr)
    *running = 0;
  return CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_wait(CURLM* multi,
                                   curl_waitfd* extra,
                                   unsigned count,
                                   int timeoutMs,
                                   int* numfds) {
  if (on())
    return entries.curl_multi_wait(multi, extra, count, timeoutMs, numfds);
  // -1 differs from the 0 that libcurl reports when no descriptor had activity.
  if (numfds != nullptr)
    *numfds = -1;
  return CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_poll(CURLM* multi,
                                   curl_waitfd* extra,
                                   unsigned count,
                                   int timeoutMs,
                                   int* numfds) {
  if (on())
    return entries.curl_multi_poll(multi, extra, count, timeoutMs, numfds);
  if (numfds != nullptr)
    *numfds = -1;
  return CURLM_BAD_HANDLE;
}

CURLMcode CurlApi::curl_multi_wakeup(CURLM* multi) {
  return on() ? entries.curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* CurlApi::curl_multi_info_read(CURLM* multi, int* left) {
  if (on())
    return entries.curl_multi_info_read(multi, left);
  // Null with 0 left looks like an empty message queue, so a loop that drains it stops.
  if (left != nullptr)
    *left = 0;
  return nullptr;
}

CURLSH* CurlApi::curl_share_init() {
  return on() ? entries.curl_share_init() : nullptr;
}

CURLSHcode CurlApi::curl_share_setopt(CURLSH* share, CURLSHoption option, long value) {
  return on() ? entries.curl_share_setopt(share, option, value) : CURLSHE_NOT_BUILT_IN;
}

CURLSHcode CurlApi::curl_share_setopt(CURLSH* share, CURLSHoption option, void* value) {
  return on() ? entries.curl_share_setopt(share, option, value) : CURLSHE_NOT_BUILT_IN;
}

CURLSHcode CurlApi::shareCallback(CURLSH* share, CURLSHoption option, void (*callback)()) {
  return on() ? entries.curl_share_setopt(share, option, callback) : CURLSHE_NOT_BUILT_IN;
}

CURLSHcode CurlApi::curl_share_cleanup(CURLSH* share) {
  return on() ? entries.curl_share_cleanup(share) : CURLSHE_INVALID;
}

// Null means nothing was appended and the old list still belongs to the caller, who should keep
// the old pointer until the result has been tested.
curl_slist* CurlApi::curl_slist_append(curl_slist* list, const char* text) {
  return on() ? entries.curl_slist_append(list, text) : nullptr;
}

void CurlApi::curl_slist_free_all(curl_slist* list) {
  if (on())
    entries.curl_slist_free_all(list);
}

curl_version_info_data* CurlApi::curl_version_info(CURLversion stamp) {
  return on() ? entries.curl_version_info(stamp) : nullptr;
}

CURLU* CurlApi::curl_url() {
  return on() ? entries.curl_url() : nullptr;
}

void CurlApi::curl_url_cleanup(CURLU* url) {
  if (on())
    entries.curl_url_cleanup(url);
}

CURLUcode CurlApi::curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned flags) {
  return on() ? entries.curl_url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

// On success libcurl allocates `*text`, and the caller returns it through curl_free(). It is not
// written when the library is not loaded.
CURLUcode CurlApi::curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned flags) {
  return on() ? entries.curl_url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

// For memory that libcurl handed out, which its own allocator has to take back.
void CurlApi::curl_free(void* p) {
  if (on())
    entries.curl_free(p);
}

}  // namespace varnok::net
