#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "launcher/core/game/LogEntry.h"
#include "launcher/core/model/LaunchError.h"

namespace varnok::net {
class NetQueue;
}
namespace io::quillmereservices {
class TransferStats;
}

// One file of the Java-based game that a launch needs on disk (a library, the client jar, the
// asset index, an asset): where it comes from, where it must lie, and the size and SHA-1 it
// should have. prepare() looks at the local copy and decides whether it can be used; download()
// fetches it through the network queue, continuing an incomplete file, checking the SHA-1
// (retrying a mismatch up to 5 times, once on the other content host) and counting every
// transfer in the transfer statistics. Problems go to the caller's log function as LogEntry
// records and come back as an optional LaunchError. Held by a shared pointer; it must outlive
// the future of its download.
class Downloadable {
 public:
  enum class State : std::int32_t { Unchecked = 0, Checking = 1, NeedsDownload = 2, Fetching = 3, Ready = 4 };
  using LogFunction = std::function<void(LogEntry)>;

  static constexpr std::uint16_t kMaxRetries = 5;

  Downloadable(std::string url, varnok::filesystem::path localPath, std::string name,
               std::optional<std::uint64_t> expectedSize, std::optional<std::string> expectedSha1,
               bool verifySha1);
  virtual ~Downloadable();

  // Inspects the local file and sets the state; an error only when the file can neither be used
  // nor replaced. May wait up to 10 seconds for the ".sha1" side file when no hash is known.
  std::optional<model::LaunchError> prepare(varnok::filesystem::base_filesystem& fs, LogFunction log,
                                            std::weak_ptr<varnok::net::NetQueue> queue);
  // Starts the transfer; the future is ready when the request has ended, retries included.
  std::future<std::optional<model::LaunchError>> download(
      varnok::filesystem::base_filesystem& fs, LogFunction log,
      std::weak_ptr<varnok::net::NetQueue> queue,
      std::weak_ptr<io::quillmereservices::TransferStats> transferStats);
  // Removes the local file (a corrupt one).
  std::optional<model::LaunchError> deleteLocalFile(varnok::filesystem::base_filesystem& fs,
                                                    const LogFunction& log);

  State state() const { return state_.load(); }
  const std::string& url() const { return url_; }
  const varnok::filesystem::path& localPath() const { return localPath_; }
  const std::string& name() const { return name_; }
  std::optional<std::uint64_t> expectedSize() const { return expectedSize_; }
  const std::optional<std::string>& expectedSha1() const { return expectedSha1_; }
  // Bytes of the local file as last seen or received; read by progress timers on other threads.
  std::optional<std::uint64_t> localSize() const;

  // Writes the entry's text and a line end to the standard error stream.
  static void defaultLog(LogEntry entry);
  // The shared place of the local size, as the transfer updates it (-1: unknown).
  std::atomic<std::int64_t>& localSizeCell() { return localSize_; }

  // How long prepare waits for a ".sha1" side file (10 s; tests shorten it).
  static void setSha1WaitForTesting(std::chrono::milliseconds wait);

 private:
  std::atomic<State> state_{State::Unchecked};
  const std::string url_;
  const varnok::filesystem::path localPath_;
  const std::string name_;
  std::optional<std::uint64_t> expectedSize_;
  std::optional<std::string> expectedSha1_;
  const bool verifySha1_;
  std::atomic<std::int64_t> localSize_{-1};
};
