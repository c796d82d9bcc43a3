#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace varnok::net {

// The process-wide table of libcurl's entry points. libcurl is loaded at run time
// ("libcurl.so.4"), so a machine without it reaches start-up's fatal networking message
// instead of failing to start the program at all.
//
// Start-up calls load() once before any network queue exists; the network code calls libcurl
// only through the wrappers below. While the table is not loaded (before load(), after a
// failed load, after cleanupAtExit()) every wrapper does nothing and returns a fixed failure
// value. load() is serialised by a mutex; the wrappers take no lock.
class CurlApi {
 public:
  // The oldest libcurl the queue works with: 7.85 brought the protocol lists it restricts
  // transfers and redirects with.
  static constexpr unsigned kRequiredVersion = 0x075500;

  // True when the library is loaded and globally initialised. A second call after a
  // successful one answers true without initialising again. A library older than
  // kRequiredVersion is refused as a missing one is.
  static bool load();
  // Registered with the C runtime's exit handlers by the first successful load().
  static void cleanupAtExit();
  static bool isLoaded();

  // The file name load() opens; tests point it at a library that does not exist.
  static void setLibraryNameForTesting(std::string name);
  // The version load() requires instead of kRequiredVersion (libcurl's version_num form).
  static void setRequiredVersionForTesting(unsigned versionNum);

  static CURL* curl_easy_init();
  static void curl_easy_cleanup(CURL* easy);
  // Forgets every option but keeps the handle's connections, caches, share and cookies.
  static void curl_easy_reset(CURL* easy);
  // Runs the handle's transfer on the calling thread.
  static CURLcode curl_easy_perform(CURL* easy);
  static CURLcode curl_easy_setopt(CURL* easy, CURLoption option, long value);
  static CURLcode curl_easy_setopt(CURL* easy, CURLoption option, const void* value);
  // Function-pointer options (callbacks) go through the variadic call like the others.
  template <typename R, typename... A>
  static CURLcode curl_easy_setopt(CURL* easy, CURLoption option, R (*callback)(A...)) {
    return setoptCallback(easy, option, reinterpret_cast<void (*)()>(callback));
  }
  // Options that take a curl_off_t (64-bit) value.
  static CURLcode curl_easy_setopt_large(CURL* easy, CURLoption option, std::int64_t value);
  static CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, void* out);
  static const char* curl_easy_strerror(CURLcode code);

  static CURLM* curl_multi_init();
  static CURLMcode curl_multi_cleanup(CURLM* multi);
  static CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy);
  static CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy);
  static CURLMcode curl_multi_perform(CURLM* multi, int* running);
  static CURLMcode curl_multi_wait(CURLM* multi,
                                   curl_waitfd* extra,
                                   unsigned count,
                                   int timeoutMs,
                                   int* numfds);
  // Like curl_multi_wait, but waits the full time even when no transfer has a socket, and
  // returns early when curl_multi_wakeup is called from another thread.
  static CURLMcode curl_multi_poll(CURLM* multi,
                                   curl_waitfd* extra,
                                   unsigned count,
                                   int timeoutMs,
                                   int* numfds);
  static CURLMcode curl_multi_wakeup(CURLM* multi);
  static CURLMsg* curl_multi_info_read(CURLM* multi, int* left);

  static CURLSH* curl_share_init();
  static CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, long value);
  static CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, void* value);
  // The lock and unlock functions.
  template <typename R, typename... A>
  static CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, R (*callback)(A...)) {
    return shareCallback(share, option, reinterpret_cast<void (*)()>(callback));
  }
  static CURLSHcode curl_share_cleanup(CURLSH* share);

  static curl_slist* curl_slist_append(curl_slist* list, const char* text);
  static void curl_slist_free_all(curl_slist* list);
  static curl_version_info_data* curl_version_info(CURLversion stamp);

  static CURLU* curl_url();
  static void curl_url_cleanup(CURLU* url);
  static CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned flags);
  static CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned flags);
  static void curl_free(void* p);

 private:
  static CURLcode setoptCallback(CURL* easy, CURLoption option, void (*callback)());
  static CURLSHcode shareCallback(CURLSH* share, CURLSHoption option, void (*callback)());
};

}  // namespace varnok::net
