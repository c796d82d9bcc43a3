#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"

// Disk space held for an installation: placeholder files of the reserved size (the filesystem
// allocates their blocks), given back piece by piece as downloads and unpacked files use it,
// and the rest when the reservation goes. Placeholder i is `directory` / (baseName + i); each
// holds at most 4,000,000,000 bytes, and is never written through a link (one at its name when
// the reservation is made is removed as a link; one planted later is removed as a link at the
// next release from that placeholder). Blocks are allocated only when the reservation is
// made: releases shrink the last placeholder (or remove it), which costs no new allocation
// however many come, and they are given back in steps of kReleaseStep, so that thousands of
// small files cost a few shrinks (the reservation holds less than a step more than is left to
// reserve; a plan's headroom is larger). Filesystem errors are not reported: the reservation
// then simply holds less (a placeholder that cannot be shrunk is removed). release() may be
// called from any thread.
class StorageReserver {
 public:
  static constexpr std::uint64_t kChunkBytes = 4'000'000'000;
  static constexpr std::uint64_t kReleaseStep = 16 << 20;

  StorageReserver(varnok::filesystem::base_filesystem* fs, const varnok::filesystem::path& directory,
                  const std::string& baseName, std::uint64_t bytes);
  ~StorageReserver();
  StorageReserver(const StorageReserver&) = delete;
  StorageReserver& operator=(const StorageReserver&) = delete;

  // Gives back `bytes`, the most recently placed placeholder first: at once when the bytes not
  // yet given back reach kReleaseStep or all that is held.
  void release(std::uint64_t bytes);

  // Removes the placeholders a killed run left behind: every regular file in `directory` named
  // baseName followed by decimal digits only. They would otherwise count against the next
  // run's space check.
  static void removeLeftovers(varnok::filesystem::base_filesystem& fs,
                              const varnok::filesystem::path& directory,
                              const std::string& baseName);

 private:
  varnok::filesystem::path placeholder(std::size_t index) const;

  varnok::filesystem::base_filesystem* const fs_;
  std::vector<std::uint64_t> chunks_;  // Guarded by mutex_.
  std::uint64_t owed_ = 0;             // released, not yet given back; guarded by mutex_
  const varnok::filesystem::path directory_;
  const std::string baseName_;
  std::mutex mutex_;
};
