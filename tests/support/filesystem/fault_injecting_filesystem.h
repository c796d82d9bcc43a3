#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/src/filesystem/base_filesystem.h"

namespace varnok::filesystem {

// The operations of base_filesystem a fault can hit; directory_next is base_directory::next
// of a listing opened through the fault-injecting filesystem. Such a listing's entry statuses
// count as symlink_status and its subdirectories as open_directory, on their paths.
enum class fs_operation {
  exists, status, symlink_status, file_size_of_open, file_size, read_symlink, is_writable,
  open_directory, directory_next, space, create_file_of_size, temp_directory_path,
  current_path, set_current_path, absolute, create_directory, remove_directory, rename,
  copy_file, last_write_time, open_file, close_file, read, write, seek, remove_file, flush_file,
  create_temporary_file_beside, remove_abandoned_temporaries, set_executable, shrink_file,
  rename_unsynced, sync_filesystem,
};

// One planned failure: `operation` fails with `error`.
struct fault {
  fs_operation operation;
  std::error_code error;
  // Only calls on this path: either path of rename, rename_unsynced and copy_file, the file a handle was
  // opened on (stream operations), the listed directory (directory_next), the target of
  // create_temporary_file_beside. "<target>.tmp" stands for every temporary file that
  // create_temporary_file_beside made for target (their names are random). Unset: every call.
  std::optional<path> only_for = std::nullopt;
  // 1-based: only the Nth call that matches `operation` and `only_for`. 0: every such call.
  unsigned on_call = 0;
};

// For tests: a filesystem that forwards every operation to a real one, except the calls a
// planned fault hits, which fail with the fault's error and the operation's neutral result
// (false, the empty path, all ones, a null handle, status_error) without touching the disk.
// A failed close_file still closes the stream, as a real failing fclose does.
//
// Lets tests produce failures a real tree cannot (a full disk on the third write, a rename
// refused, a file that cannot be removed even by root):
//
//   posix_filesystem real;
//   fault_injecting_filesystem fs(real);
//   fs.inject({fs_operation::write, std::make_error_code(std::errc::no_space_on_device),
//              dir / "state.json.tmp", 2});   // the second write into a temporary file of it
//
// copy_file runs the base implementation over this filesystem, so faults planned for its
// parts (open_file, read, write, rename) hit it. The composite operations go through it too.
// Thread-safe; the real filesystem must outlive it.
class fault_injecting_filesystem : public base_filesystem {
 public:
  using base_filesystem::absolute;
  using base_filesystem::create_directory;
  using base_filesystem::open_file;

  explicit fault_injecting_filesystem(base_filesystem& real);

  void inject(fault planned);
  void clear_faults();
  // Calls of `operation` so far, failed ones included; with `only_for`, those on that path.
  unsigned calls(fs_operation operation, const std::optional<path>& only_for = {}) const;
  // Renames from or onto `file` that have returned, successful or not: unlike calls(), never
  // counts one still running, so a test that saw the count may read what the rename did.
  unsigned renames_done(const path& file) const;

  // Slows an operation down at will: from now on its calls wait, before they run, until
  // release_held(). A test can then act while, say, a flush is in progress.
  void hold(fs_operation operation);
  // True once a held call is waiting; false when none came within `timeout`.
  bool wait_for_held_call(std::chrono::milliseconds timeout);
  // Lets the waiting calls and every later one run.
  void release_held();

  bool exists(const path& p, std::error_code& ec) override;
  file_status status(const path& p, std::error_code& ec) override;
  file_status symlink_status(const path& p, std::error_code& ec) override;
  std::size_t file_size_of_open(file_handle file, std::error_code& ec) override;
  std::size_t file_size(const path& p, std::error_code& ec) override;
  path read_symlink(const path& p, std::error_code& ec) override;
  bool is_writable(const path& p, std::error_code& ec) override;
  std::unique_ptr<base_directory> open_directory(const path& p, std::error_code& ec) override;
  space_info space(const path& p, std::error_code& ec) override;
  bool create_file_of_size(const path& p, std::size_t size, std::error_code& ec) override;
  bool shrink_file(const path& p, std::size_t size, std::error_code& ec) override;
  path temp_directory_path(std::error_code& ec) override;
  path current_path(std::error_code& ec) override;
  bool set_current_path(const path& p, std::error_code& ec) override;
  path absolute(const path& p, std::error_code& ec) override;
  bool create_directory(const path& p, creation_mode mode, std::error_code& ec) override;
  bool remove_directory(const path& p, std::error_code& ec) override;
  bool rename(const path& from, const path& to, std::error_code& ec) override;
  bool rename_unsynced(const path& from, const path& to, std::error_code& ec) override;
  bool sync_filesystem(const path& directory, std::error_code& ec) override;
  bool copy_file(const path& from, const path& to, bool executable, std::error_code& ec) override;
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
  file_handle create_temporary_file_beside(const path& target, creation_mode creation,
                                           path& temporary, std::error_code& ec) override;
  bool remove_abandoned_temporaries(const path& target, std::error_code& ec) override;

  // Used by the listings this filesystem hands out.
  bool hit(fs_operation operation, const path* first, const path* second, std::error_code& ec);

 private:
  struct planned_fault {
    fault planned;
    unsigned matching_calls = 0;
  };

  bool hitHandle(fs_operation operation, file_handle file, std::error_code& ec);
  void remember(file_handle file, const path& p);

  base_filesystem& real_;
  mutable std::mutex mutex_;
  std::vector<planned_fault> faults_;            // Guarded by mutex_.
  std::map<fs_operation, unsigned> calls_;                    // Guarded by mutex_.
  std::map<std::pair<fs_operation, path>, unsigned> path_calls_;  // Guarded by mutex_.
  std::map<path, unsigned> renames_done_;                          // Guarded by mutex_.
  std::map<file_handle, path> open_files_;                    // Guarded by mutex_.
  std::map<path, path> temporary_aliases_;                    // Guarded by mutex_.
  std::optional<fs_operation> held_;                          // Guarded by mutex_.
  unsigned waiting_held_ = 0;                                 // Guarded by mutex_.
  std::condition_variable held_changed_;
};

}  // namespace varnok::filesystem
