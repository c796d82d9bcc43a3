#pragma once

#include "common/src/filesystem/base_filesystem.h"

namespace varnok::filesystem {

// The program's filesystem on Linux, over POSIX calls.
// Keeps no state of its own: any number may exist, and calls may come from any thread at once.
// The one process-wide memory is remove_abandoned_temporaries' index of the temporary-looking
// names of each folder it has cleaned up (guarded by its own mutex).
// Paths go to the system as their native text; a path with a NUL byte in it is refused
// (invalid_argument) rather than cut short.
class posix_filesystem : public base_filesystem {
 public:
  using base_filesystem::absolute;
  using base_filesystem::create_directory;
  using base_filesystem::open_file;

  bool exists(const path& p, std::error_code& ec) override;
  file_status status(const path& p, std::error_code& ec) override;
  file_status symlink_status(const path& p, std::error_code& ec) override;
  std::size_t file_size_of_open(file_handle file, std::error_code& ec) override;
  std::size_t file_size(const path& p, std::error_code& ec) override;
  path read_symlink(const path& p, std::error_code& ec) override;
  bool is_writable(const path& p, std::error_code& ec) override;
  std::unique_ptr<base_directory> open_directory(const path& p, std::error_code& ec) override;
  space_info space(const path& p, std::error_code& ec) override;
  // Reserves the blocks (posix_fallocate), so a later write into the file cannot run out of
  // space; size 0 leaves an empty file.
  bool create_file_of_size(const path& p, std::size_t size, std::error_code& ec) override;
  // ftruncate, which frees the blocks past the size.
  bool shrink_file(const path& p, std::size_t size, std::error_code& ec) override;
  path temp_directory_path(std::error_code& ec) override;
  path current_path(std::error_code& ec) override;
  bool set_current_path(const path& p, std::error_code& ec) override;
  path absolute(const path& p, std::error_code& ec) override;
  bool create_directory(const path& p, creation_mode mode, std::error_code& ec) override;
  bool remove_directory(const path& p, std::error_code& ec) override;
  // rename(2), then the target's directory is synced so the new name is on the disk.
  bool rename(const path& from, const path& to, std::error_code& ec) override;
  bool rename_unsynced(const path& from, const path& to, std::error_code& ec) override;
  // syncfs(2).
  bool sync_filesystem(const path& directory, std::error_code& ec) override;
  std::chrono::system_clock::time_point last_write_time(const path& p,
                                                        std::error_code& ec) override;
  file_handle open_file(const path& p, std::string_view mode, creation_mode creation,
                        std::error_code& ec) override;
  bool close_file(file_handle& file, std::error_code& ec) override;
  bool read(file_handle file, std::string& out, std::size_t count, std::error_code& ec) override;
  bool write(file_handle file, const void* data, std::size_t count, std::error_code& ec) override;
  bool seek(file_handle file, std::size_t offset, std::error_code& ec) override;
  bool remove_file(const path& p, std::error_code& ec) override;
  bool set_executable(const path& p, bool executable, std::error_code& ec) override;
  bool flush_file(file_handle file, std::error_code& ec) override;
  bool start_writeback(file_handle file, std::error_code& ec) override;
  file_handle create_temporary_file_beside(const path& target, creation_mode creation,
                                           path& temporary, std::error_code& ec) override;
  // Lists the target's folder once per process (at its first clean-up) and then looks only at
  // the names that listing found for the target; checks each one's type before opening it.
  bool remove_abandoned_temporaries(const path& target, std::error_code& ec) override;
};

}  // namespace varnok::filesystem
