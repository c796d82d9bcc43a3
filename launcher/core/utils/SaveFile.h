#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/path.h"

namespace varnok::filesystem {

// Writes a file through a file_replacement that replaces the target only on commit, so the
// target holds either its old or its complete new content, however many writers or crashes
// came before. The temporary file is private to the user (0600). Used for the content-delivery
// hash cache.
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
    no_temporary = 5,          // the temporary file could not be created
    write_failed = 6,          // a write failed; the temporary file is gone
    commit_failed = 7,         // flushing, closing or renaming the temporary file failed
    committed = 9,             // the target has been replaced
  };

  // Checks the target and opens the temporary file; state() tells the outcome. `binary` makes
  // no difference here: POSIX files have no text mode.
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
  const path& temporary() const;

 private:
  base_filesystem* filesystem_;
  path target_;
  std::unique_ptr<file_replacement> replacement_;  // while the target checks passed
  std::error_code error_;
  State state_ = open;
};

}  // namespace varnok::filesystem
