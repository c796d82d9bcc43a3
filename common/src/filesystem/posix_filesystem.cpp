#include "common/src/filesystem/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>
#include <limits>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace varnok::filesystem {

namespace {

// Retries of an open, read or write that the system interrupted or asked to repeat.
constexpr int kMaxRetries = 100;

std::error_code systemError(int error) { return {error, std::system_category()}; }
std::error_code streamError(int error) { return {error, std::generic_category()}; }
std::error_code lastSystemError() { return systemError(errno); }
// A stream call may fail without setting errno; io_error then stands for it.
std::error_code lastStreamError() { return streamError(errno != 0 ? errno : EIO); }

bool isRetryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// The text handed to the system; a NUL byte would silently name another file, so it is refused.
std::optional<std::string> nativeText(const path& p, std::error_code& ec) {
  std::string text = p.string();
  if (text.find('\0') != std::string::npos) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  return text;
}

// Runs a system call that takes one path and reports through errno.
bool callOnPath(const path& p, int (*call)(const char*), std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  if (call(text->c_str()) != 0) {
    ec = lastSystemError();
    return false;
  }
  ec.clear();
  return true;
}

// stat(2) of the path, following links; false with the error.
bool statOf(const path& p, struct stat& info, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  if (::stat(text->c_str(), &info) != 0) {
    ec = lastSystemError();
    return false;
  }
  return true;
}

bool isNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

file_type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::symlink;
  return file_type::unknown;
}

std::chrono::system_clock::time_point lastWriteOf(const struct stat& info) {
  const auto sinceEpoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                          std::chrono::microseconds(info.st_mtim.tv_nsec / 1000);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

// fstatat(2) relative to `directory` (AT_FDCWD: the current directory) turned into a status.
file_status statusAt(int directory, const char* name, int flags, std::error_code& ec) {
  struct stat info {};
  if (::fstatat(directory, name, &info, flags) != 0) {
    if (isNotFound(errno)) {
      ec.clear();
      return {file_type::not_found};
    }
    ec = lastSystemError();
    return {file_type::status_error};
  }
  ec.clear();
  return {typeOf(info.st_mode), static_cast<std::uint32_t>(info.st_mode & 07777),
          static_cast<std::uint64_t>(info.st_size), lastWriteOf(info)};
}

file_status statusOf(const path& p, bool followLinks, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return {file_type::status_error};
  return statusAt(AT_FDCWD, text->c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, ec);
}

mode_t fileModeFor(creation_mode creation) {
  switch (creation) {
    case creation_mode::owner_only:
      return 0600;
    case creation_mode::executable:
      return 0777;
    case creation_mode::standard:
      break;
  }
  return 0666;
}

mode_t directoryModeFor(creation_mode creation) {
  return creation == creation_mode::owner_only ? 0700 : 0777;
}

// A C mode string turned into open(2) flags and the mode fdopen gets.
struct stream_mode {
  int flags = 0;
  std::string fdopenMode;
  bool writes = false;
};

std::optional<stream_mode> parseMode(std::string_view mode) {
  if (mode.empty()) return std::nullopt;
  bool update = false;
  bool exclusive = false;
  bool noFollow = false;
  for (char c : mode.substr(1)) {
    if (c == '+') {
      update = true;
    } else if (c == 'x') {
      exclusive = true;
    } else if (c == 'n') {
      noFollow = true;
    } else if (c != 'b' && c != 'e') {
      return std::nullopt;
    }
  }
  stream_mode parsed;
  parsed.fdopenMode = std::string(1, mode.front()) + (update ? "+" : "");
  switch (mode.front()) {
    case 'r':
      parsed.flags = update ? O_RDWR : O_RDONLY;
      parsed.writes = update;
      if (exclusive) return std::nullopt;
      break;
    case 'w':
      parsed.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      parsed.writes = true;
      break;
    case 'a':
      parsed.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      parsed.writes = true;
      break;
    default:
      return std::nullopt;
  }
  if (exclusive) parsed.flags |= O_EXCL;
  if (noFollow) parsed.flags |= O_NOFOLLOW;
  return parsed;
}

// Opens a regular file without ever blocking: a FIFO or device is refused (invalid_argument,
// a directory is_a_directory) before anything is read or written. Returns the descriptor in
// blocking mode, or -1 with `ec` set.
int openRegular(const std::string& text, int flags, mode_t mode, std::error_code& ec) {
  int fd = -1;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    fd = ::open(text.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd >= 0 || !isRetryable(errno)) break;
  }
  if (fd < 0) {
    ec = streamError(errno);
    return -1;
  }
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    ec = streamError(error);
    return -1;
  }
  return fd;
}

// Gives an existing file the bits its creation mode asks for.
bool applyMode(int fd, creation_mode creation, std::error_code& ec) {
  if (creation == creation_mode::standard) return true;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ec = lastSystemError();
    return false;
  }
  mode_t wanted = 0600;
  if (creation == creation_mode::executable) {
    const mode_t current = info.st_mode & 07777;
    wanted = current | ((current & 0444) >> 2);
  }
  if ((info.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) {
    ec = lastSystemError();
    return false;
  }
  return true;
}

file_handle streamOf(int fd, const std::string& mode, std::error_code& ec) {
  file_handle file = ::fdopen(fd, mode.c_str());
  if (!file) {
    ec = streamError(errno);
    ::close(fd);
  }
  return file;
}

std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u + ++counter;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix;
  for (int i = 0; i < 8; ++i, value >>= 4) suffix += kDigits[value & 15];
  return suffix;
}

// "<prefix><8 hex digits>.tmp": the names create_temporary_file_beside gives.
bool isTemporaryNameOf(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kDigits = 8;
  if (name.size() != prefix.size() + kDigits + kSuffix.size() ||
      name.substr(0, prefix.size()) != prefix || name.substr(prefix.size() + kDigits) != kSuffix) {
    return false;
  }
  for (char c : name.substr(prefix.size(), kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

enum class candidate { removed, in_use, kept };

// Removes the temporary file `name` in `directory` when it is abandoned: a regular file of
// ours (the type is checked before anything is opened, so a FIFO or device is never opened)
// whose lock can be taken, still the file at that name.
candidate removeIfAbandoned(int directory, const std::string& name) {
  struct stat named {};
  if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
    return candidate::kept;
  }
  const int fd = ::openat(directory, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return candidate::kept;
  candidate result = candidate::kept;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      result = candidate::in_use;
    } else if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
               ::unlinkat(directory, name.c_str(), 0) == 0) {
      result = candidate::removed;
    }
  }
  ::close(fd);
  return result;
}

// The temporary-looking names of each folder, listed once per process at the folder's first
// clean-up and grouped by the target they belong to: a replacement then looks only at its own
// target's names instead of reading the whole folder again (thousands of files copied into one
// folder would otherwise read it thousands of times). Temporaries abandoned by a writer that
// crashes after the listing are found by the next process.
// Where the launcher's own temporary files lie, per folder and target, so that a replace need
// not list its folder each time. A folder is listed again when it changed since this process
// last looked (a writer elsewhere, perhaps one that crashed, made a file there); the changes this
// process makes through its own replaces are noted as they happen and cause no listing.
class temporary_index {
 public:
  // Moves the names found for `target` (a file name) in `directory` into `names`, listing the
  // directory first when this process has not yet done so or it changed since.
  bool take(const std::string& directory, const std::string& target,
            std::vector<std::string>& names, std::error_code& ec) {
    std::lock_guard lock(mutex_);
    auto folder = folders_.find(directory);
    const std::optional<timespec> now = changedAt(directory);
    if (folder == folders_.end() || !now || !same(*now, folder->second.changed)) {
      folder_entry fresh;
      if (!list(directory, fresh.names, ec)) return false;
      fresh.changed = now.value_or(timespec{});
      folder = folders_.insert_or_assign(directory, std::move(fresh)).first;
    }
    if (const auto entry = folder->second.names.find(target); entry != folder->second.names.end()) {
      names = std::move(entry->second);
      folder->second.names.erase(entry);
    }
    return true;
  }

  void giveBack(const std::string& directory, const std::string& target,
                std::vector<std::string> names) {
    if (names.empty()) return;
    std::lock_guard lock(mutex_);
    auto& kept = folders_[directory].names[target];
    kept.insert(kept.end(), names.begin(), names.end());
  }

  // This process has just changed `directory` through a replace: what it sees now is known.
  void noteOwnChange(const std::string& directory) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(directory);
    if (folder == folders_.end()) return;
    if (const std::optional<timespec> now = changedAt(directory)) folder->second.changed = *now;
  }

 private:
  struct folder_entry {
    std::map<std::string, std::vector<std::string>> names;
    timespec changed{};
  };

  static std::optional<timespec> changedAt(const std::string& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
    return info.st_mtim;
  }
  static bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  static bool list(const std::string& directory,
                   std::map<std::string, std::vector<std::string>>& found, std::error_code& ec) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
      ec = lastSystemError();
      return false;
    }
    constexpr std::size_t kPatternTail = 1 + 8 + 4;  // "." <8 hex digits> ".tmp"
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name.size() <= kPatternTail) continue;
      const std::string_view target = name.substr(0, name.size() - kPatternTail);
      if (isTemporaryNameOf(name, std::string(target) + ".")) {
        found[std::string(target)].emplace_back(name);
      }
    }
    ::closedir(listing);
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, folder_entry> folders_;
};

temporary_index& temporaryIndex() {
  static temporary_index index;
  return index;
}

// Closes a descriptor an operation is done with; the operation's error, else the close's.
bool closeReporting(int fd, int error, std::error_code& ec) {
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ec = systemError(error);
    return false;
  }
  ec.clear();
  return true;
}

bool renameEntry(const path& from, const path& to, std::error_code& ec) {
  const auto source = nativeText(from, ec);
  if (!source) return false;
  const auto target = nativeText(to, ec);
  if (!target) return false;
  if (::rename(source->c_str(), target->c_str()) != 0) {
    ec = lastSystemError();
    return false;
  }
  if (const auto folder = nativeText(to.parent_path(), ec)) temporaryIndex().noteOwnChange(*folder);
  ec.clear();
  return true;
}

void syncDirectory(const path& directory) {
  std::error_code ignored;
  const auto text = nativeText(directory, ignored);
  if (!text) return;
  const int fd = ::open(text->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some filesystems cannot sync a directory; the rename itself is done
  ::close(fd);
}

class posix_directory : public base_directory {
 public:
  posix_directory(const path& p, std::error_code& ec) {
    const auto text = nativeText(p, ec);
    if (text) handle_ = ::opendir(text->c_str());
    if (!handle_) {
      if (text) ec = lastSystemError();
      atEnd_ = true;
      return;
    }
    ec.clear();
  }
  // Takes `fd`, an open directory, or closes it when it cannot be listed.
  posix_directory(int fd, std::error_code& ec) {
    handle_ = ::fdopendir(fd);
    if (!handle_) {
      ec = lastSystemError();
      ::close(fd);
      atEnd_ = true;
      return;
    }
    ec.clear();
  }
  ~posix_directory() override {
    if (handle_) ::closedir(handle_);
  }
  posix_directory(const posix_directory&) = delete;
  posix_directory& operator=(const posix_directory&) = delete;

  bool next(std::error_code& ec, std::string& name) override {
    name.clear();
    if (!handle_) {
      ec = systemError(EINVAL);
      return false;
    }
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(handle_);
      if (!entry) {
        atEnd_ = true;
        if (errno != 0) {
          ec = lastSystemError();
        } else {
          ec.clear();
        }
        return false;
      }
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      name = entryName;
      ec.clear();
      return true;
    }
  }

  bool next_with_status(std::error_code& ec, std::string& name, file_status& status) override {
    status = {};
    if (!next(ec, name)) return false;
    status = statusAt(::dirfd(handle_), name.c_str(), AT_SYMLINK_NOFOLLOW, ec);
    return true;
  }

  std::unique_ptr<base_directory> open_subdirectory(const std::string& name,
                                                    std::error_code& ec) override {
    if (!handle_ || name.find('/') != std::string::npos) {
      ec = systemError(EINVAL);
      return nullptr;
    }
    const int fd = ::openat(::dirfd(handle_), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ec = lastSystemError();
      return nullptr;
    }
    auto listing = std::make_unique<posix_directory>(fd, ec);
    if (ec) return nullptr;
    return listing;
  }

  bool at_end() const override { return atEnd_; }

 private:
  DIR* handle_ = nullptr;
  bool atEnd_ = false;
};

}  // namespace

bool posix_filesystem::exists(const path& p, std::error_code& ec) {
  const file_status st = statusOf(p, /*followLinks=*/false, ec);
  return st.type != file_type::not_found && st.type != file_type::status_error;
}

file_status posix_filesystem::status(const path& p, std::error_code& ec) {
  return statusOf(p, /*followLinks=*/true, ec);
}

file_status posix_filesystem::symlink_status(const path& p, std::error_code& ec) {
  return statusOf(p, /*followLinks=*/false, ec);
}

std::size_t posix_filesystem::file_size_of_open(file_handle file, std::error_code& ec) {
  if (!file) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return failed_size;
  }
  const off_t position = ::ftello(file);
  if (position < 0 || ::fseeko(file, 0, SEEK_END) != 0) {
    ec = lastStreamError();
    return failed_size;
  }
  const off_t size = ::ftello(file);
  if (size < 0 || ::fseeko(file, position, SEEK_SET) != 0) {
    ec = lastStreamError();
    return failed_size;
  }
  return static_cast<std::size_t>(size);
}

std::size_t posix_filesystem::file_size(const path& p, std::error_code& ec) {
  struct stat info {};
  if (!statOf(p, info, ec)) return failed_size;
  if (S_ISDIR(info.st_mode)) {
    ec = systemError(EISDIR);
    return failed_size;
  }
  ec.clear();
  return static_cast<std::size_t>(info.st_size);
}

path posix_filesystem::read_symlink(const path& p, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return {};
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(text->c_str(), target.data(), target.size());
    if (length < 0) {
      ec = lastSystemError();
      return {};
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  ec.clear();
  return path::from_native_string(target);
}

bool posix_filesystem::is_writable(const path& p, std::error_code& ec) {
  const file_status st = status(p, ec);
  if (ec) return false;
  if (st.type == file_type::directory) {
    // Never truncates a file of that name that is already there: a unique name is used then.
    std::string check = (p / ".is_writable_check").string();
    int fd = -1;
    for (int attempt = 0; attempt < kMaxRetries && fd < 0; ++attempt) {
      fd = ::open(check.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) {
        check = (p / (".is_writable_check." + randomSuffix())).string();
      } else if (fd < 0 && !isRetryable(errno)) {
        break;
      }
    }
    if (fd < 0) {
      ec = streamError(errno);
      return false;
    }
    const bool written = ::write(fd, "_", 1) == 1;
    const int writeError = errno;
    ::close(fd);
    ::unlink(check.c_str());
    if (!written) {
      ec = streamError(writeError);
      return false;
    }
    ec.clear();
    return true;
  }
  const auto text = nativeText(p, ec);
  if (!text) return false;
  if (::faccessat(AT_FDCWD, text->c_str(), W_OK, AT_EACCESS) == 0) {
    ec.clear();
    return true;
  }
  const int error = errno;
  ec = std::make_error_code(error == EACCES || error == EPERM ? std::errc::permission_denied
                            : error == EINVAL                 ? std::errc::invalid_argument
                                                              : std::errc::io_error);
  return false;
}

std::unique_ptr<base_directory> posix_filesystem::open_directory(const path& p,
                                                                 std::error_code& ec) {
  return std::make_unique<posix_directory>(p, ec);
}

space_info posix_filesystem::space(const path& p, std::error_code& ec) {
  // A directory that does not exist yet (a download's target) is on its nearest existing
  // ancestor's volume; a file is on its directory's.
  path volume = p;
  while (volume.has_components()) {
    const file_status st = status(volume, ec);
    if (ec) return {};
    if (st.type != file_type::not_found && st.type != file_type::regular) break;
    volume = volume.parent_path();
  }
  const auto text = nativeText(volume, ec);
  if (!text) return {};
  struct statvfs info {};
  if (::statvfs(text->c_str(), &info) != 0) {
    ec = lastSystemError();
    return {};
  }
  ec.clear();
  const std::uint64_t unit = info.f_frsize;
  return {true, info.f_blocks * unit, info.f_bfree * unit, info.f_bavail * unit};
}

bool posix_filesystem::create_file_of_size(const path& p, std::size_t size, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  if (size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    ec = systemError(EFBIG);
    return false;
  }
  const int fd = openRegular(*text, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, ec);
  if (fd < 0) return false;
  int error = 0;
  if (size > 0) {
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
      error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
      if (!isRetryable(error)) break;
    }
  }
  return closeReporting(fd, error, ec);
}

bool posix_filesystem::shrink_file(const path& p, std::size_t size, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  const int fd = openRegular(*text, O_WRONLY | O_NOFOLLOW, 0, ec);
  if (fd < 0) return false;
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (size > static_cast<std::size_t>(info.st_size)) {
    error = EINVAL;
  } else {
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
      error = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
      if (!isRetryable(error)) break;
    }
  }
  return closeReporting(fd, error, ec);
}

path posix_filesystem::temp_directory_path(std::error_code& ec) {
  ec.clear();
  const char* directory = std::getenv("TMPDIR");
  if (directory && directory[0] == '/') return path(directory);
  return path("/tmp");
}

path posix_filesystem::current_path(std::error_code& ec) {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      ec = lastSystemError();
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  ec.clear();
  return path::from_native_string(buffer);
}

bool posix_filesystem::set_current_path(const path& p, std::error_code& ec) {
  return callOnPath(p, ::chdir, ec);
}

path posix_filesystem::absolute(const path& p, std::error_code& ec) {
  if (p.is_rooted()) {
    ec.clear();
    return p.lexically_normal();
  }
  const path current = current_path(ec);
  if (ec) return {};
  return (current / p).lexically_normal();
}

bool posix_filesystem::create_directory(const path& p, creation_mode mode, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  if (::mkdir(text->c_str(), directoryModeFor(mode)) == 0) {
    ec.clear();
    return true;
  }
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(text->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ec.clear();
    return true;
  }
  // Something else in the way (a file, a dangling link) is no directory.
  ec = systemError(error);
  return false;
}

bool posix_filesystem::remove_directory(const path& p, std::error_code& ec) {
  return callOnPath(p, ::rmdir, ec);
}

bool posix_filesystem::rename(const path& from, const path& to, std::error_code& ec) {
  if (!renameEntry(from, to, ec)) return false;
  syncDirectory(to.parent_path());
  return true;
}

bool posix_filesystem::rename_unsynced(const path& from, const path& to, std::error_code& ec) {
  return renameEntry(from, to, ec);
}

bool posix_filesystem::sync_filesystem(const path& directory, std::error_code& ec) {
  const auto text = nativeText(directory, ec);
  if (!text) return false;
  const int fd = ::open(text->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = lastSystemError();
    return false;
  }
  return closeReporting(fd, ::syncfs(fd) == 0 ? 0 : errno, ec);
}

std::chrono::system_clock::time_point posix_filesystem::last_write_time(const path& p,
                                                                        std::error_code& ec) {
  struct stat info {};
  if (!statOf(p, info, ec)) return {};
  ec.clear();
  return lastWriteOf(info);
}

file_handle posix_filesystem::open_file(const path& p, std::string_view mode,
                                        creation_mode creation, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return nullptr;
  const auto parsed = parseMode(mode);
  if (!parsed) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  const int fd = openRegular(*text, parsed->flags, fileModeFor(creation), ec);
  if (fd < 0) return nullptr;
  if (parsed->writes && !applyMode(fd, creation, ec)) {
    ::close(fd);
    return nullptr;
  }
  file_handle file = streamOf(fd, parsed->fdopenMode, ec);
  if (file) ec.clear();
  return file;
}

bool posix_filesystem::close_file(file_handle& file, std::error_code& ec) {
  if (!file) {
    ec.clear();
    return true;
  }
  const int result = std::fclose(file);
  file = nullptr;
  if (result != 0) {
    ec = lastStreamError();
    return false;
  }
  ec.clear();
  return true;
}

bool posix_filesystem::read(file_handle file, std::string& out, std::size_t count,
                            std::error_code& ec) {
  if (!file) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  try {
    out.resize(count);
  } catch (const std::exception&) {
    // More than a string can hold (such as the all-ones size of a failed file_size).
    out.clear();
    ec = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
  std::size_t done = 0;
  while (done < count) {
    done += std::fread(out.data() + done, 1, count - done, file);
    if (std::feof(file)) break;
    if (std::ferror(file)) {
      out.resize(done);
      ec = std::make_error_code(std::errc::io_error);
      return false;
    }
  }
  out.resize(done);
  return true;
}

bool posix_filesystem::write(file_handle file, const void* data, std::size_t count,
                             std::error_code& ec) {
  if (count == 0) return true;
  if (!file) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  int retries = 0;
  while (done < count) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes + done, 1, count - done, file);
    done += written;
    if (done == count) break;
    if (!isRetryable(errno) || (written == 0 && ++retries > kMaxRetries)) {
      ec = lastStreamError();
      return false;
    }
    std::clearerr(file);
  }
  return true;
}

bool posix_filesystem::seek(file_handle file, std::size_t offset, std::error_code& ec) {
  if (!file || offset > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    ec = lastStreamError();
    return false;
  }
  return true;
}

bool posix_filesystem::remove_file(const path& p, std::error_code& ec) {
  return callOnPath(p, ::unlink, ec);
}

bool posix_filesystem::set_executable(const path& p, bool executable, std::error_code& ec) {
  const auto text = nativeText(p, ec);
  if (!text) return false;
  const int fd = openRegular(*text, O_RDONLY | O_NOFOLLOW, 0, ec);
  if (fd < 0) return false;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else {
    const mode_t current = info.st_mode & 07777;
    const mode_t wanted = executable ? (current | 0111) : (current & ~mode_t{0111});
    if (wanted != current && ::fchmod(fd, wanted) != 0) error = errno;
  }
  ::close(fd);
  if (error != 0) {
    ec = systemError(error);
    return false;
  }
  ec.clear();
  return true;
}

namespace {

// The stream's buffer pushed to its file: the file's descriptor, or -1 with the error.
int flushedDescriptor(file_handle file, std::error_code& ec) {
  if (!file) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  if (std::fflush(file) != 0) {
    ec = lastStreamError();
    return -1;
  }
  return ::fileno(file);
}

}  // namespace

bool posix_filesystem::flush_file(file_handle file, std::error_code& ec) {
  const int fd = flushedDescriptor(file, ec);
  if (fd < 0) return false;
  if (::fsync(fd) != 0) {
    ec = lastSystemError();
    return false;
  }
  return true;
}

bool posix_filesystem::start_writeback(file_handle file, std::error_code& ec) {
  const int fd = flushedDescriptor(file, ec);
  if (fd < 0) return false;
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    ec = lastSystemError();
    return false;
  }
  return true;
}

// A temporary file stays locked (flock) by its writer from its creation until it is closed, so
// a lock that can be taken marks a file whose writer has gone: remove_abandoned_temporaries
// removes only those. The lock is taken after the exclusive create; a cleaner that removed the
// name in between is seen by comparing the name's file with the open one, and a new name is
// tried.
file_handle posix_filesystem::create_temporary_file_beside(const path& target,
                                                           creation_mode creation,
                                                           path& temporary,
                                                           std::error_code& ec) {
  if (!target.has_components()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  const path directory = target.parent_path();
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    const path candidate = directory / (target.filename() + "." + randomSuffix() + ".tmp");
    const auto text = nativeText(candidate, ec);
    if (!text) return nullptr;
    const int fd = ::open(text->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          fileModeFor(creation));
    if (fd < 0) {
      if (errno == EEXIST || isRetryable(errno)) continue;
      ec = lastSystemError();
      return nullptr;
    }
    int locked = -1;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      ec = lastSystemError();
      ::close(fd);
      ::unlink(text->c_str());
      return nullptr;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(text->c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      ::close(fd);  // a cleaner took the name before the lock was ours
      continue;
    }
    file_handle file = streamOf(fd, "w", ec);
    if (!file) {
      ::unlink(text->c_str());
      return nullptr;
    }
    temporary = candidate;
    if (const auto folder = nativeText(directory, ec)) temporaryIndex().noteOwnChange(*folder);
    ec.clear();
    return file;
  }
  ec = systemError(EEXIST);
  return nullptr;
}

bool posix_filesystem::remove_abandoned_temporaries(const path& target, std::error_code& ec) {
  if (!target.has_components()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  const auto directoryText = nativeText(target.parent_path(), ec);
  if (!directoryText) return false;
  std::vector<std::string> names;
  if (!temporaryIndex().take(*directoryText, target.filename(), names, ec)) return false;
  if (names.empty()) return true;
  const int directory = ::open(directoryText->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    ec = lastSystemError();
    return false;
  }
  std::vector<std::string> inUse;
  for (const std::string& name : names) {
    if (removeIfAbandoned(directory, name) == candidate::in_use) inUse.push_back(name);
  }
  ::close(directory);
  temporaryIndex().noteOwnChange(*directoryText);
  // A writer still at work may crash later: its file is looked at again next time.
  temporaryIndex().giveBack(*directoryText, target.filename(), std::move(inUse));
  ec.clear();
  return true;
}

}  // namespace varnok::filesystem
