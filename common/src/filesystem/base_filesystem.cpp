/*
 * Supplies the fallback behaviour of the filesystem and directory base classes: an operation that
 * a derived class does not provide itself reports std::errc::not_supported through its error_code
 * and returns a failure value. Nothing here touches a disk or throws to report the missing
 * operation. The one exception is next_with_status, which is built on next and so works for a
 * directory that offers only plain iteration.
 */
#include "common/src/filesystem/base_filesystem.h"

namespace varnok::filesystem {

namespace {

// Sets the portable generic condition, so callers can compare the code with
// std::errc::not_supported whatever the platform.
void notSupported(std::error_code& ec) { ec = std::make_error_code(std::errc::not_supported); }

}  // namespace

// Lets a directory that implements only next() serve callers of this function too: the name, the
// result and any error come straight from next().
bool base_directory::next_with_status(std::error_code& ec, std::string& name,
                                      file_status& status) {
  // Reset first, so a caller reusing one variable in a loop never sees the status of the entry
  // before.
  status = {};
  return next(ec, name);
}

std::unique_ptr<base_directory> base_directory::open_subdirectory(const std::string&,
                                                                  std::error_code& ec) {
  notSupported(ec);
  return nullptr;
}

// Here false does not mean that the path is absent; only `ec` tells the two cases apart.
bool base_filesystem::exists(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

// The status_error type marks the status as undetermined, which keeps it distinct from a file that
// was looked for and not found.
file_status base_filesystem::status(const path&, std::error_code& ec) {
  notSupported(ec);
  return {file_type::status_error};
}

file_status base_filesystem::symlink_status(const path&, std::error_code& ec) {
  notSupported(ec);
  return {file_type::status_error};
}

std::size_t base_filesystem::file_size_of_open(file_handle, std::error_code& ec) {
  notSupported(ec);
  // A size of 0 would look like an empty file, so failure has its own value.
  return failed_size;
}

std::size_t base_filesystem::file_size(const path&, std::error_code& ec) {
  notSupported(ec);
  return failed_size;
}

// An empty path is the failure value of the functions that return a path; check `ec` before
// joining anything to it, since the result would then be a relative path.
path base_filesystem::read_symlink(const path&, std::error_code& ec) {
  notSupported(ec);
  return {};
}

bool base_filesystem::is_writable(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

std::unique_ptr<base_directory> base_filesystem::open_directory(const path&, std::error_code& ec) {
  notSupported(ec);
  return nullptr;
}

// The value-initialised result is not a measurement of a full disk; `ec` has to be read first.
space_info base_filesystem::space(const path&, std::error_code& ec) {
  notSupported(ec);
  return {};
}

bool base_filesystem::create_file_of_size(const path&, std::size_t, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::shrink_file(const path&, std::size_t, std::error_code& ec) {
  notSupported(ec);
  return false;
}

path base_filesystem::temp_directory_path(std::error_code& ec) {
  notSupported(ec);
  return {};
}

path base_filesystem::current_path(std::error_code& ec) {
  notSupported(ec);
  return {};
}

bool base_filesystem::set_current_path(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

path base_filesystem::absolute(const path&, std::error_code& ec) {
  notSupported(ec);
  return {};
}

bool base_filesystem::create_directory(const path&, creation_mode, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::remove_directory(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::rename(const path&, const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::rename_unsynced(const path&, const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::sync_filesystem(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

// The value returned is the clock's epoch, a valid time point that would compare as older than
// nearly any real file, so `ec` is the only sign of failure.
std::chrono::system_clock::time_point base_filesystem::last_write_time(const path&,
                                                                       std::error_code& ec) {
  notSupported(ec);
  return {};
}

file_handle base_filesystem::open_file(const path&, std::string_view, creation_mode,
                                       std::error_code& ec) {
  notSupported(ec);
  return nullptr;
}

// The handle is taken by reference but left as it was, so the caller still holds it after this
// failure.
bool base_filesystem::close_file(file_handle&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

// The string is not cleared: whatever it held before the call is still there, and false must not
// be read as end of file.
bool base_filesystem::read(file_handle, std::string&, std::size_t, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::write(file_handle, const void*, std::size_t, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::seek(file_handle, std::size_t, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::remove_file(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::set_executable(const path&, bool, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::flush_file(file_handle, std::error_code& ec) {
  notSupported(ec);
  return false;
}

bool base_filesystem::start_writeback(file_handle, std::error_code& ec) {
  notSupported(ec);
  return false;
}

// The path parameter is left unchanged on this failure, so it names no temporary file that the
// caller could rename or remove.
file_handle base_filesystem::create_temporary_file_beside(const path&, creation_mode, path&,
                                                          std::error_code& ec) {
  notSupported(ec);
  return nullptr;
}

bool base_filesystem::remove_abandoned_temporaries(const path&, std::error_code& ec) {
  notSupported(ec);
  return false;
}

}  // namespace varnok::filesystem
