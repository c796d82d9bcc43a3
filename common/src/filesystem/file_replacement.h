#pragma once

#include <cstddef>
#include <string_view>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

namespace varnok::filesystem {

// The step of a file replacement that failed.
enum class WriteStep { none, open, write, close, rename };

struct [[nodiscard]] WriteResult {
  WriteStep failedStep = WriteStep::none;
  std::error_code error;       // the failure of failedStep
  std::error_code closeError;  // closing after a failed step failed too
  bool ok() const { return failedStep == WriteStep::none; }
};

// The one way the program replaces a file: the new content goes to a fresh temporary file
// beside the target (create_temporary_file_beside: a random name, created exclusively, never
// through a link, with the caller's creation mode), is flushed and synced, and is renamed over
// the target, whose directory is then synced. Any failed step removes the temporary file and
// leaves the target as it was, so readers see the old or the new content and never a mix; two
// writers of one target each write their own temporary file and the last rename wins.
// Opening also removes the abandoned temporary files of earlier replacements of the target
// (a crashed writer's), so they do not pile up.
//
// The target itself is replaced, a link at its name included; callers that keep a user's link
// resolve it first. Owned by one thread at a time; the filesystem must outlive it.
class file_replacement {
 public:
  file_replacement(base_filesystem& filesystem,
                   path target,
                   creation_mode creation = creation_mode::owner_only);
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;
  // Drops the temporary file unless committed.
  ~file_replacement();

  // False once a step has failed (result() tells which); the temporary file is then gone.
  bool write(const void* data, std::size_t count);
  bool write(std::string_view data) { return write(data.data(), data.size()); }
  // Flushes, syncs and renames the temporary file over the target. Once only.
  WriteResult commit();
  // Drops the temporary file; the target is left as it was.
  void abandon();

  bool is_open() const { return file_ != nullptr; }
  const WriteResult& result() const { return result_; }
  const path& target() const { return target_; }
  const path& temporary() const { return temporary_; }

 private:
  void fail(WriteStep step, std::error_code error);

  base_filesystem* filesystem_;  // Not owned.
  path target_;
  path temporary_;
  file_handle file_ = nullptr;
  WriteResult result_;
};

// Replaces `target` with `data` through a file_replacement.
WriteResult replace_file(base_filesystem& filesystem,
                         const path& target,
                         std::string_view data,
                         creation_mode creation = creation_mode::owner_only);

}  // namespace varnok::filesystem
