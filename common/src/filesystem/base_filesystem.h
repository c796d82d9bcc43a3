#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/src/filesystem/path.h"

namespace varnok::filesystem {

// Kind of a file as status and symlink_status report it.
enum class file_type : std::int8_t {
  not_found = -1,  // nothing at the path; reported without an error
  none = 0,        // a status never filled; callers treat it like not_found
  regular = 1,
  directory = 2,
  symlink = 3,       // symlink_status only
  unknown = 8,       // anything else: FIFO, socket, device
  status_error = 9,  // the status could not be read; the error code says why
};

struct file_status {
  file_type type = file_type::none;
  // The permission bits (mode & 07777); 0xFFFF when the filesystem cannot tell.
  std::uint32_t permissions = 0xFFFF;
  // Of what the status describes (a link's own for symlink_status): bytes, and the last
  // modification with microsecond precision, as last_write_time gives it; 0 and the epoch when
  // the filesystem cannot tell.
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point last_write{};
};

// Sizes of the volume that holds a path, in bytes.
struct space_info {
  bool valid = false;  // true when the numbers were read
  std::uint64_t capacity = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;  // free bytes the calling user may use
};

// Permission bits given to a file or directory that an operation creates (the umask applies).
enum class creation_mode {
  standard,    // files 0666, directories 0777
  owner_only,  // files 0600, directories 0700: for secrets and the work directory
  executable,  // files 0777, directories 0777
};

// The size the size operations return on failure (all ones).
inline constexpr std::size_t failed_size = static_cast<std::size_t>(-1);

// A C stream opened by open_file; the caller holds it and closes it with close_file.
using file_handle = std::FILE*;

// An open directory listing that yields one entry name at a time, never "." or "..".
// Belongs to one thread at a time.
class base_directory {
 public:
  virtual ~base_directory() = default;
  // The next name: true with the error cleared. At the end of the listing: false, the name
  // emptied and the error cleared. A failure (or a listing that never opened): false with the
  // error. Names are bytes as the system returns them.
  virtual bool next(std::error_code& ec, std::string& name) = 0;
  // True once the listing has run out or failed to open.
  virtual bool at_end() const = 0;

  // Walks go through these two, so that a listing that holds its directory open answers
  // relative to it: one status call per entry, and no path resolved again from the root.
  //
  // next, with the entry's status (links not followed, as symlink_status). An entry that went
  // before its status was read is not_found without an error; a status that cannot be read is
  // status_error with the error, the name given. A listing that cannot tell leaves the status
  // none (callers then ask the filesystem by path).
  virtual bool next_with_status(std::error_code& ec, std::string& name, file_status& status);
  // The subdirectory `name` of this listing's directory, opened relative to it and never
  // through a link (a link or anything but a directory there is an error). A listing that
  // cannot do so returns null with not_supported (callers then open the path).
  virtual std::unique_ptr<base_directory> open_subdirectory(const std::string& name,
                                                            std::error_code& ec);
};

// Every file operation of the program goes through this interface, so code that touches files
// takes a filesystem instead of calling the system (and tests can put a fault-injecting one in).
//
// Errors: every operation takes a std::error_code last, throws nothing, and on failure returns a
// neutral value (false, the empty path, an all-ones size, a null handle). System-call failures
// carry errno in the system category, C stream failures errno in the generic category; both
// compare equal to the std::errc values. Most operations clear the code on success; the stream
// operations (file_size_of_open, read, write, seek, flush_file, start_writeback) leave it
// untouched on success, so callers pass a cleared code.
//
// Each virtual's default sets not_supported (generic category) and returns the neutral value.
// An implementation that overrides the forms taking a creation_mode, or absolute, adds
// `using base_filesystem::create_directory;` (and the like) so the shorter forms stay visible.
//
// Implementations keep no state of their own and may be called from any thread at once; the
// current directory (set_current_path, current_path, absolute and through them the composite
// operations on relative paths) is process-wide. A file handle belongs to one thread at a time.
class base_filesystem {
 public:
  virtual ~base_filesystem() = default;

  // True when something (a link included, even a dangling one) is at the path. A missing path
  // is false without an error; another failure (access denied, name too long) false with it.
  virtual bool exists(const path& p, std::error_code& ec);
  // Follows links: a dangling link is not_found without an error.
  virtual file_status status(const path& p, std::error_code& ec);
  // Does not follow links: a link is symlink.
  virtual file_status symlink_status(const path& p, std::error_code& ec);
  // Size of an open stream (unwritten buffered data included); all ones on failure.
  virtual std::size_t file_size_of_open(file_handle file, std::error_code& ec);
  // Size of a file; a directory fails; all ones on failure.
  virtual std::size_t file_size(const path& p, std::error_code& ec);
  // The target a link names, as stored in the link.
  virtual path read_symlink(const path& p, std::error_code& ec);
  // A directory: whether a file can be created in it (tried, and removed again; an existing
  // ".is_writable_check" of the user's is left alone). Anything else: whether it may be written.
  virtual bool is_writable(const path& p, std::error_code& ec);
  // Always returns a listing; the error code tells whether it opened.
  virtual std::unique_ptr<base_directory> open_directory(const path& p, std::error_code& ec);
  // The volume that holds the path: for a missing path or a file, that of the nearest
  // existing directory above it.
  virtual space_info space(const path& p, std::error_code& ec);
  // Creates or truncates the file (a link at the path refused) with `size` bytes reserved.
  virtual bool create_file_of_size(const path& p, std::size_t size, std::error_code& ec);
  // Cuts a regular file (a link at the path refused) to `size` bytes, giving back the blocks
  // past it. Never lengthens: a size beyond the file's is invalid_argument, since a longer
  // file would hold no blocks for its new part.
  virtual bool shrink_file(const path& p, std::size_t size, std::error_code& ec);
  // $TMPDIR when set, else "/tmp". Never fails: the error is always cleared.
  virtual path temp_directory_path(std::error_code& ec);
  virtual path current_path(std::error_code& ec);
  virtual bool set_current_path(const path& p, std::error_code& ec);
  // The path against the current directory, lexically normalised; links are not resolved.
  virtual path absolute(const path& p, std::error_code& ec);
  // One level. An existing directory is success; anything else in the way is an error.
  virtual bool create_directory(const path& p, creation_mode mode, std::error_code& ec);
  bool create_directory(const path& p, std::error_code& ec) {
    return create_directory(p, creation_mode::standard, ec);
  }
  // The directory must be empty.
  virtual bool remove_directory(const path& p, std::error_code& ec);
  // Replaces an existing target in one step and is on the disk when it returns; no copy across
  // volumes.
  virtual bool rename(const path& from, const path& to, std::error_code& ec);
  // rename without waiting for the disk: the new name is on it after the next sync_filesystem
  // of its volume. For many names made durable at once.
  virtual bool rename_unsynced(const path& from, const path& to, std::error_code& ec);
  // Puts everything written to the volume that holds the directory (contents and names) on
  // the disk; a write of any file of it that failed since the last sync is reported here.
  virtual bool sync_filesystem(const path& directory, std::error_code& ec);
  // Copies through a file_replacement of the target: a failed copy leaves neither the
  // temporary file nor a changed target. `executable` makes the copy executable.
  virtual bool copy_file(const path& from, const path& to, bool executable, std::error_code& ec);
  // Last modification, with microsecond precision; the epoch on failure.
  virtual std::chrono::system_clock::time_point last_write_time(const path& p,
                                                                std::error_code& ec);
  // Opens a regular file with a C mode ("r", "rb", "w", "a", "r+", ...; "x": exclusive creation,
  // "n": a link at the path is refused, never followed). Never blocks on a FIFO: anything but a
  // regular file is refused. The creation mode applies to a file it creates, and owner_only and
  // executable are also set on an existing file opened for writing. Not inherited by children.
  virtual file_handle open_file(const path& p, std::string_view mode, creation_mode creation,
                                std::error_code& ec);
  file_handle open_file(const path& p, std::string_view mode, std::error_code& ec) {
    return open_file(p, mode, creation_mode::standard, ec);
  }
  // A null handle is already closed. The handle is null afterwards, whatever the result.
  virtual bool close_file(file_handle& file, std::error_code& ec);
  // Reads up to `count` bytes into `out` (resized to the bytes read); the end of the file
  // before `count` is no error. A count no string can hold is not_enough_memory.
  virtual bool read(file_handle file, std::string& out, std::size_t count, std::error_code& ec);
  // Writes all `count` bytes.
  virtual bool write(file_handle file, const void* data, std::size_t count, std::error_code& ec);
  // Moves to an absolute offset.
  virtual bool seek(file_handle file, std::size_t offset, std::error_code& ec);
  virtual bool remove_file(const path& p, std::error_code& ec);
  // Sets (true) or clears the execute bits of user, group and others of a regular file; a
  // link at the path is refused, never followed.
  virtual bool set_executable(const path& p, bool executable, std::error_code& ec);
  // Pushes the stream's buffer to the file and the file to the disk (fsync).
  virtual bool flush_file(file_handle file, std::error_code& ec);
  // Pushes the stream's buffer to the file and starts writing the file's bytes to the disk
  // without waiting for them (sync_file_range): a later sync of the file or its volume then
  // finds them written. Promises no durability of its own.
  virtual bool start_writeback(file_handle file, std::error_code& ec);
  // Creates a new file beside `target` under a unique name ("<name>.<8 hex digits>.tmp") that
  // no other file had, never through a link, opened for writing; `temporary` receives its
  // path. While the handle is open the file counts as in use. For file_replacement.
  virtual file_handle create_temporary_file_beside(const path& target, creation_mode creation,
                                                   path& temporary, std::error_code& ec);
  // Removes the temporary files of create_temporary_file_beside beside `target` that are no
  // longer in use (their writer crashed); nothing else, no link, no file of another user, and
  // nothing but a regular file is ever opened. Called on every replacement, so it must not cost
  // a listing of the folder each time.
  virtual bool remove_abandoned_temporaries(const path& target, std::error_code& ec);

  // Composite operations, built only from the virtual ones above (operations.cpp).

  // Makes the path absolute and creates every missing level (with `mode`).
  bool create_directories(const path& p, std::error_code& ec) {
    return create_directories(p, creation_mode::standard, ec);
  }
  bool create_directories(const path& p, creation_mode mode, std::error_code& ec);
  // Removes a file, a link, or a directory with everything below it. Removes all it can: on a
  // failure the result is false and the error is that of the first entry that failed. A
  // missing path is success.
  bool remove_all(const path& p, std::error_code& ec);
  // Removes a file or link; a missing path is success; a directory is not removed.
  bool remove(const path& p, std::error_code& ec);
  // The absolute path with every link resolved; the path must exist. Follows at most 40
  // links: more ends with too_many_symbolic_link_levels.
  path canonical(const path& p, std::error_code& ec);
  // canonical of the longest existing head, followed by the rest of the path; a dangling link
  // on the way is followed to where it points.
  path weakly_canonical(const path& p, std::error_code& ec);
  // Whether `p` lies inside `directory` (both weakly canonical; byte-wise, case-sensitive). A
  // path through a link, dangling or not, that leads out of `directory` is not inside.
  bool contains(const path& directory, const path& p, std::error_code& ec);
  // is_writable of the path when it exists, else of its nearest existing ancestor.
  bool isWritableOrParentWritable(const path& p, std::error_code& ec);
  // A rooted path unchanged; otherwise absolute(base) with `p` appended.
  path absolute(const path& p, const path& base, std::error_code& ec);
};

}  // namespace varnok::filesystem
