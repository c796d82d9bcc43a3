/*
 * Wraps a real filesystem so that a test can make chosen calls fail, count them, or stop them
 * until told to go on. An operation first asks hit, or hitHandle for calls on an open file, which
 * counts the call and looks for a planned fault; without one the call is carried out. Listings are
 * wrapped too and report to the same owner, so faults reach entries and subdirectories. Open
 * handles are mapped to their paths, and temporary files to a predictable alias, so that a fault
 * can name them. One mutex guards the counts, faults and maps.
 */
#include "tests/support/filesystem/fault_injecting_filesystem.h"

#include <algorithm>

namespace varnok::filesystem {

namespace {

// A listing whose next calls can fail as planned.
class fault_injecting_directory : public base_directory {
 public:
  fault_injecting_directory(fault_injecting_filesystem& owner, path directory,
                            std::unique_ptr<base_directory> real)
      : owner_(owner), directory_(std::move(directory)), real_(std::move(real)) {}

  bool next(std::error_code& ec, std::string& name) override {
    if (owner_.hit(fs_operation::directory_next, &directory_, nullptr, ec)) {
      name.clear();
      // Makes at_end true, so a loop that runs until the end stops after a planned failure even if
      // the real listing has entries left.
      failed_ = true;
      return false;
    }
    return real_->next(ec, name);
  }

  // The entry's status counts as a symlink_status call on its path, which faults can hit.
  bool next_with_status(std::error_code& ec, std::string& name, file_status& status) override {
    if (owner_.hit(fs_operation::directory_next, &directory_, nullptr, ec)) {
      name.clear();
      status = {};
      failed_ = true;
      return false;
    }
    if (!real_->next_with_status(ec, name, status)) return false;
    const path entry = directory_ / path::from_generic_string(name);
    std::error_code planned;
    // A planned status failure does not end the listing: the entry keeps its name and true is
    // returned, with ec set and the status marked as an error.
    if (owner_.hit(fs_operation::symlink_status, &entry, nullptr, planned)) {
      ec = planned;
      status = {file_type::status_error};
    }
    return true;
  }

  // Counts as an open_directory call on the subdirectory's path.
  std::unique_ptr<base_directory> open_subdirectory(const std::string& name,
                                                    std::error_code& ec) override {
    path subdirectory = directory_ / path::from_generic_string(name);
    if (owner_.hit(fs_operation::open_directory, &subdirectory, nullptr, ec)) return nullptr;
    std::unique_ptr<base_directory> real = real_->open_subdirectory(name, ec);
    if (!real) return nullptr;
    // The wrapper carries the subdirectory's full path, so that faults can name entries at any
    // depth.
    return std::make_unique<fault_injecting_directory>(owner_, std::move(subdirectory),
                                                       std::move(real));
  }

  bool at_end() const override { return failed_ || real_->at_end(); }

 private:
  // Not owned: the filesystem must outlive the listings it hands out.
  fault_injecting_filesystem& owner_;
  const path directory_;
  std::unique_ptr<base_directory> real_;
  bool failed_ = false;
};

// What a listing that failed to open looks like: at its end, and next fails.
class unopened_directory : public base_directory {
 public:
  bool next(std::error_code& ec, std::string& name) override {
    name.clear();
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  bool at_end() const override { return true; }
};

}  // namespace

fault_injecting_filesystem::fault_injecting_filesystem(base_filesystem& real) : real_(real) {}

// A fault counts matching calls from when it is planned: injected with on_call 2 after three
// matching calls, it fires on the fifth.
void fault_injecting_filesystem::inject(fault planned) {
  std::lock_guard lock(mutex_);
  faults_.push_back({std::move(planned)});
}

void fault_injecting_filesystem::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Counts include calls that failed as planned. With only_for, a call counts under each path it was
// given and under a temporary file's alias; without it, a call counts once however many paths it
// had.
unsigned fault_injecting_filesystem::calls(fs_operation operation,
                                           const std::optional<path>& only_for) const {
  std::lock_guard lock(mutex_);
  if (only_for) {
    const auto found = path_calls_.find({operation, *only_for});
    return found == path_calls_.end() ? 0 : found->second;
  }
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

unsigned fault_injecting_filesystem::renames_done(const path& target) const {
  std::lock_guard lock(mutex_);
  const auto found = renames_done_.find(target);
  return found == renames_done_.end() ? 0 : found->second;
}

// Makes later calls of this operation block inside hit until release_held. Only one operation is
// held at a time, since held_ has room for one. The order is hold, start the work on another
// thread, wait_for_held_call, then release_held; the blocked call has no timeout of its own.
void fault_injecting_filesystem::hold(fs_operation operation) {
  std::lock_guard lock(mutex_);
  held_ = operation;
}

bool fault_injecting_filesystem::wait_for_held_call(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a call that was already blocked counts; false
  // means the timeout passed with none.
  return held_changed_.wait_for(lock, timeout, [this] { return waiting_held_ > 0; });
}

void fault_injecting_filesystem::release_held() {
  std::lock_guard lock(mutex_);
  held_.reset();
  held_changed_.notify_all();
}

// Records one call and decides whether it fails. ec is written only when a fault fires, so after
// false it still holds what the caller passed. A held call stops before it is counted, so calls
// does not show it until it is released.
bool fault_injecting_filesystem::hit(fs_operation operation, const path* first,
                                     const path* second, std::error_code& ec) {
  std::unique_lock lock(mutex_);
  if (held_ == operation) {
    ++waiting_held_;
    held_changed_.notify_all();
    // Waiting gives up the mutex, so other operations run on meanwhile; the predicate is tested
    // again after each wake-up, since the notice that a call has arrived goes out on the same
    // condition variable.
    held_changed_.wait(lock, [&] { return held_ != operation; });
    --waiting_held_;
  }
  ++calls_[operation];
  // The paths the call is on, with "<target>.tmp" standing for each temporary file of target.
  std::vector<path> on;
  for (const path* given : {first, second}) {
    if (!given) continue;
    on.push_back(*given);
    if (auto alias = temporary_aliases_.find(*given); alias != temporary_aliases_.end()) {
      on.push_back(alias->second);
    }
  }
  std::sort(on.begin(), on.end());
  on.erase(std::unique(on.begin(), on.end()), on.end());
  for (const path& p : on) ++path_calls_[{operation, p}];
  for (planned_fault& candidate : faults_) {
    const fault& planned = candidate.planned;
    if (planned.operation != operation) continue;
    // A call without a path, such as current_path, leaves the list empty, so a fault limited to a
    // path never matches it.
    if (planned.only_for && std::find(on.begin(), on.end(), *planned.only_for) == on.end()) {
      continue;
    }
    // The first fault that fires ends the search, so faults planned after it do not count this
    // call. With on_call 1 and then on_call 2 planned for the same operation, calls 1 and 3 fail:
    // the second fault first sees call 2.
    ++candidate.matching_calls;
    if (planned.on_call == 0 || planned.on_call == candidate.matching_calls) {
      ec = planned.error;
      return true;
    }
  }
  return false;
}

// Looks up the handle's path and copies it out, letting go of the mutex before hit takes it again.
// A handle without a remembered path still counts for the operation, but a fault limited to a path
// passes it by.
bool fault_injecting_filesystem::hitHandle(fs_operation operation, file_handle file,
                                           std::error_code& ec) {
  std::optional<path> opened;
  {
    std::lock_guard lock(mutex_);
    if (auto found = open_files_.find(file); found != open_files_.end()) opened = found->second;
  }
  return hit(operation, opened ? &*opened : nullptr, nullptr, ec);
}

void fault_injecting_filesystem::remember(file_handle file, const path& p) {
  if (!file) return;
  std::lock_guard lock(mutex_);
  open_files_[file] = p;
}

bool fault_injecting_filesystem::exists(const path& p, std::error_code& ec) {
  if (hit(fs_operation::exists, &p, nullptr, ec)) return false;
  return real_.exists(p, ec);
}

file_status fault_injecting_filesystem::status(const path& p, std::error_code& ec) {
  if (hit(fs_operation::status, &p, nullptr, ec)) return {file_type::status_error};
  return real_.status(p, ec);
}

file_status fault_injecting_filesystem::symlink_status(const path& p, std::error_code& ec) {
  if (hit(fs_operation::symlink_status, &p, nullptr, ec)) return {file_type::status_error};
  return real_.symlink_status(p, ec);
}

std::size_t fault_injecting_filesystem::file_size_of_open(file_handle file, std::error_code& ec) {
  if (hitHandle(fs_operation::file_size_of_open, file, ec)) return failed_size;
  return real_.file_size_of_open(file, ec);
}

std::size_t fault_injecting_filesystem::file_size(const path& p, std::error_code& ec) {
  if (hit(fs_operation::file_size, &p, nullptr, ec)) return failed_size;
  return real_.file_size(p, ec);
}

path fault_injecting_filesystem::read_symlink(const path& p, std::error_code& ec) {
  if (hit(fs_operation::read_symlink, &p, nullptr, ec)) return {};
  return real_.read_symlink(p, ec);
}

bool fault_injecting_filesystem::is_writable(const path& p, std::error_code& ec) {
  if (hit(fs_operation::is_writable, &p, nullptr, ec)) return false;
  return real_.is_writable(p, ec);
}

std::unique_ptr<base_directory> fault_injecting_filesystem::open_directory(const path& p,
                                                                           std::error_code& ec) {
  if (hit(fs_operation::open_directory, &p, nullptr, ec)) {
    // The caller gets a listing rather than null, so code that loops without looking at ec sees an
    // empty directory.
    return std::make_unique<unopened_directory>();
  }
  std::unique_ptr<base_directory> listing = real_.open_directory(p, ec);
  if (!listing) return listing;
  return std::make_unique<fault_injecting_directory>(*this, p, std::move(listing));
}

space_info fault_injecting_filesystem::space(const path& p, std::error_code& ec) {
  if (hit(fs_operation::space, &p, nullptr, ec)) return {};
  return real_.space(p, ec);
}

bool fault_injecting_filesystem::create_file_of_size(const path& p, std::size_t size,
                                                     std::error_code& ec) {
  if (hit(fs_operation::create_file_of_size, &p, nullptr, ec)) return false;
  return real_.create_file_of_size(p, size, ec);
}

bool fault_injecting_filesystem::shrink_file(const path& p, std::size_t size,
                                             std::error_code& ec) {
  if (hit(fs_operation::shrink_file, &p, nullptr, ec)) return false;
  return real_.shrink_file(p, size, ec);
}

path fault_injecting_filesystem::temp_directory_path(std::error_code& ec) {
  if (hit(fs_operation::temp_directory_path, nullptr, nullptr, ec)) return {};
  return real_.temp_directory_path(ec);
}

path fault_injecting_filesystem::current_path(std::error_code& ec) {
  if (hit(fs_operation::current_path, nullptr, nullptr, ec)) return {};
  return real_.current_path(ec);
}

bool fault_injecting_filesystem::set_current_path(const path& p, std::error_code& ec) {
  if (hit(fs_operation::set_current_path, &p, nullptr, ec)) return false;
  return real_.set_current_path(p, ec);
}

path fault_injecting_filesystem::absolute(const path& p, std::error_code& ec) {
  if (hit(fs_operation::absolute, &p, nullptr, ec)) return {};
  return real_.absolute(p, ec);
}

bool fault_injecting_filesystem::create_directory(const path& p, creation_mode mode,
                                                  std::error_code& ec) {
  if (hit(fs_operation::create_directory, &p, nullptr, ec)) return false;
  return real_.create_directory(p, mode, ec);
}

bool fault_injecting_filesystem::remove_directory(const path& p, std::error_code& ec) {
  if (hit(fs_operation::remove_directory, &p, nullptr, ec)) return false;
  return real_.remove_directory(p, ec);
}

bool fault_injecting_filesystem::rename(const path& from, const path& to, std::error_code& ec) {
  const bool renamed = !hit(fs_operation::rename, &from, &to, ec) && real_.rename(from, to, ec);
  std::lock_guard lock(mutex_);
  ++renames_done_[from];
  if (to != from)
    ++renames_done_[to];
  return renamed;
}

bool fault_injecting_filesystem::rename_unsynced(const path& from, const path& to,
                                                 std::error_code& ec) {
  if (hit(fs_operation::rename_unsynced, &from, &to, ec)) return false;
  return real_.rename_unsynced(from, to, ec);
}

bool fault_injecting_filesystem::sync_filesystem(const path& directory, std::error_code& ec) {
  if (hit(fs_operation::sync_filesystem, &directory, nullptr, ec)) return false;
  return real_.sync_filesystem(directory, ec);
}

bool fault_injecting_filesystem::set_executable(const path& p, bool executable,
                                                std::error_code& ec) {
  if (hit(fs_operation::set_executable, &p, nullptr, ec)) return false;
  return real_.set_executable(p, executable, ec);
}

bool fault_injecting_filesystem::copy_file(const path& from, const path& to, bool executable,
                                           std::error_code& ec) {
  if (hit(fs_operation::copy_file, &from, &to, ec)) return false;
  // Runs the base class's copy on this object instead of real_'s own, so any virtual calls it
  // makes come back through this class, where they are counted and can fail in turn.
  return base_filesystem::copy_file(from, to, executable, ec);
}

std::chrono::system_clock::time_point fault_injecting_filesystem::last_write_time(
    const path& p, std::error_code& ec) {
  if (hit(fs_operation::last_write_time, &p, nullptr, ec)) return {};
  return real_.last_write_time(p, ec);
}

file_handle fault_injecting_filesystem::open_file(const path& p, std::string_view mode,
                                                  creation_mode creation, std::error_code& ec) {
  if (hit(fs_operation::open_file, &p, nullptr, ec)) return nullptr;
  file_handle file = real_.open_file(p, mode, creation, ec);
  remember(file, p);
  return file;
}

bool fault_injecting_filesystem::close_file(file_handle& file, std::error_code& ec) {
  std::error_code planned;
  // The planned error goes to a separate variable because the real close still runs with ec; the
  // file is closed even when a failure is planned, so the handle does not leak.
  const bool fails = hitHandle(fs_operation::close_file, file, planned);
  if (file) {
    std::lock_guard lock(mutex_);
    // Forgotten before the real close: once closed, the same handle value may be given to a file
    // opened on another thread, and a later erase would drop that file's path.
    open_files_.erase(file);
  }
  const bool closed = real_.close_file(file, ec);
  if (fails) {
    ec = planned;
    return false;
  }
  return closed;
}

bool fault_injecting_filesystem::read(file_handle file, std::string& out, std::size_t count,
                                      std::error_code& ec) {
  if (hitHandle(fs_operation::read, file, ec)) {
    out.clear();
    return false;
  }
  return real_.read(file, out, count, ec);
}

bool fault_injecting_filesystem::write(file_handle file, const void* data, std::size_t count,
                                       std::error_code& ec) {
  // A planned failure writes nothing at all; a partly written file is not imitated.
  if (hitHandle(fs_operation::write, file, ec)) return false;
  return real_.write(file, data, count, ec);
}

bool fault_injecting_filesystem::seek(file_handle file, std::size_t offset, std::error_code& ec) {
  if (hitHandle(fs_operation::seek, file, ec)) return false;
  return real_.seek(file, offset, ec);
}

bool fault_injecting_filesystem::remove_file(const path& p, std::error_code& ec) {
  if (hit(fs_operation::remove_file, &p, nullptr, ec)) return false;
  return real_.remove_file(p, ec);
}

bool fault_injecting_filesystem::flush_file(file_handle file, std::error_code& ec) {
  if (hitHandle(fs_operation::flush_file, file, ec)) return false;
  return real_.flush_file(file, ec);
}

file_handle fault_injecting_filesystem::create_temporary_file_beside(const path& target,
                                                                     creation_mode creation,
                                                                     path& temporary,
                                                                     std::error_code& ec) {
  // The temporary has no name yet, so a fault for this call must name the target, not its .tmp
  // alias.
  if (hit(fs_operation::create_temporary_file_beside, &target, nullptr, ec)) return nullptr;
  file_handle file = real_.create_temporary_file_beside(target, creation, temporary, ec);
  remember(file, temporary);
  if (file) {
    std::lock_guard lock(mutex_);
    // Lets a test name a file whose real name the wrapped filesystem picks: for target
    // "cfg/a.json", later writes, renames and removals of the temporary match only_for
    // "cfg/a.json.tmp". The alias stays after close_file, so that a rename of the closed file
    // still matches.
    temporary_aliases_[temporary] = path::from_generic_string(target.generic_string() + ".tmp");
  }
  return file;
}

bool fault_injecting_filesystem::remove_abandoned_temporaries(const path& target,
                                                              std::error_code& ec) {
  // Counted once on the target, however many files the real call removes.
  if (hit(fs_operation::remove_abandoned_temporaries, &target, nullptr, ec)) return false;
  return real_.remove_abandoned_temporaries(target, ec);
}

}  // namespace varnok::filesystem
