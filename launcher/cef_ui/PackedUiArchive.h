#pragma once

#include <functional>
#include <memory>

#include "launcher/browser/ZipArchive.h"

namespace client {

// The packed web application, unpacked once per process and shared by every provider (each
// browser and the extraction). The first use starts the load on a thread of its own, so the
// UI thread never waits for it. Any thread.
class PackedUiArchive {
 public:
  // The archive when its load has ended: null while loading or when the load failed.
  static std::shared_ptr<const browser::ZipArchive> loaded();
  // Runs `done` once the load has ended (at once, on the calling thread, if it has; else on
  // the loading thread), with the archive or null when it could not be loaded.
  using Done = std::function<void(std::shared_ptr<const browser::ZipArchive>)>;
  static void whenLoaded(Done done);
  // Starts the load if it has not started.
  static void startLoading();

  // Replaces the bytes to load and forgets any earlier load; only while nothing uses it.
  static void setBytesForTesting(const void* data, std::size_t size);
};

}  // namespace client
