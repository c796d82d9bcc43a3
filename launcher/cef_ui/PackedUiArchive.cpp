/*
 * Loads the packed UI once on a detached thread and keeps the result in one process-wide state
 * guarded by a mutex. Callbacks that arrive before the load has ended are queued, and load() runs
 * them after publishing the archive; later ones run directly on the caller's thread. A failed load
 * also counts as ended, so callbacks then get null instead of waiting forever.
 */
#include "launcher/cef_ui/PackedUiArchive.h"

#include <mutex>
#include <thread>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "launcher/webui/PackedUi.h"

namespace client {

namespace {

struct State {
  std::mutex mutex;
  bool started = false;                               // Guarded by mutex.
  bool ended = false;                                 // Guarded by mutex.
  std::shared_ptr<const browser::ZipArchive> archive; // Guarded by mutex.
  std::vector<PackedUiArchive::Done> waiting;         // Guarded by mutex.
  webui::PackedUiBytes bytes = webui::packedUi();     // Guarded by mutex.
};

State& state() {
  static State* s = new State;  // never destroyed: the loading thread may outlive main()
  return *s;
}

// Gets its own copy of the byte range, so the unpacking runs without the mutex; only the result is
// published under it.
void load(webui::PackedUiBytes bytes) {
  auto archive = std::make_shared<browser::ZipArchive>();
  std::string error;
  if (!bytes.data || bytes.size == 0) {
    QUILL_LOG(Error) << "Couldn't open packaged UI!";
    archive.reset();
  } else if (archive->load(bytes.data, bytes.size, &error) == 0) {
    QUILL_LOG(Error) << "Couldn't load packaged UI! Archive is empty or not an archive."
                     << (error.empty() ? "" : " (") << error << (error.empty() ? "" : ")");
    archive.reset();
  }
  std::vector<PackedUiArchive::Done> waiting;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ended = true;
    s.archive = archive;
    // Emptying the queue in the same locked step that sets ended leaves no gap: a callback is
    // either in this batch or sees ended and runs itself.
    waiting.swap(s.waiting);
  }
  // Run without the lock, because a callback may call loaded() or whenLoaded(), which take the
  // same non-recursive mutex.
  for (auto& done : waiting) done(archive);
}

}  // namespace

std::shared_ptr<const browser::ZipArchive> PackedUiArchive::loaded() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.archive;
}

void PackedUiArchive::startLoading() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.started) return;
  s.started = true;
  std::thread(load, s.bytes).detach();
}

void PackedUiArchive::whenLoaded(Done done) {
  State& s = state();
  {
    std::unique_lock lock(s.mutex);
    if (!s.ended) {
      s.waiting.push_back(std::move(done));
      // startLoading() locks the same mutex, so it must be free first. If the load ends in
      // between, the callback is already queued and gets run by it.
      lock.unlock();
      startLoading();
      return;
    }
  }
  done(loaded());
}

void PackedUiArchive::setBytesForTesting(const void* data, std::size_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.bytes = webui::PackedUiBytes{static_cast<const unsigned char*>(data), size};
  // With started cleared, the next startLoading() or whenLoaded() loads again from the new bytes.
  s.started = false;
  s.ended = false;
  s.archive.reset();
}

}  // namespace client
