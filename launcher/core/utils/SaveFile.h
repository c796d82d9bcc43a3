#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"

namespace varnok::filesystem {

// Writes a file through a fresh temporary file beside it ("<name>.savefile<N>", N from 0 to
// 9999) that replaces the target only on commit, so the target holds either its old or its
// complete new content. The temporary file is private to the user (0600). Used for the
// content-delivery hash cache.
//
// Owned by one thread at a time; the filesystem must outlive it.
class SaveFile {
 public:
  enum State : std::int32_t {
    open = 0,                  // the temporary file is open for writing
    no_target = 1,             // the target has no components
    parent_not_directory = 2,  // the target's parent is missing or not a directory
    target_not_file = 3,       // the target exists and is not a regular file
    status_failed = 4,         // the status of the parent or target could not be read
    no_temporary = 5,          // no free temporary name, or it could not be opened
    write_failed = 6,          // a write failed; the temporary file is gone
    commit_failed = 7,         // flushing, closing or renaming the temporary file failed
    committed = 9,             // the target has been replaced
  };

  // Checks the target and opens the temporary file; state() tells the outcome.
  SaveFile(base_filesystem& filesystem, path target, bool binary);
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  // Removes the temporary file when neither committed nor failed.
  ~SaveFile();

  // Appends to the temporary file. False when none is open or the write failed (the temporary
  // file is then removed and state() is write_failed).
  bool write(const void* data, std::size_t count);
  // Forces the temporary file to disk, closes it and renames it over the target. False when
  // none is open or a step failed (the temporary file is then removed).
  bool commit();
  // Drops the temporary file; true when none was open or it was closed and removed.
  bool abort(std::error_code& ec);

  State state() const { return state_; }
  const std::error_code& error() const { return error_; }
  const path& target() const { return target_; }
  const path& temporary() const { return temporary_; }

 private:
  void chooseTemporary(bool binary);
  void dropTemporary();

  base_filesystem* filesystem_;
  path target_;
  path temporary_;
  file_handle file_ = nullptr;
  std::error_code error_;
  State state_ = open;
};

}  // namespace varnok::filesystem
