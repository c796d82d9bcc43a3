/*
 * Keeps all credentials in one sealed JSON file that is read whole and replaced whole. Each
 * operation goes through withCredentials, which takes a lock, loads and unseals the list, and
 * hands it to a callback; callbacks that change the list pass it to save before the lock is
 * released. That makes every change one read-modify-write step across threads and processes. A
 * damaged file is only reported to readers, while a changing call moves it aside and starts with
 * an empty list.
 */
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>

#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/text/Base64.h"
#include "launcher/platform/dpapi/DataProtection.h"
#include "launcher/platform/system/FileDescriptor.h"
#include "launcher/platform/system/PrivateDirectory.h"
#include "launcher/platform/system/UserDirectories.h"

namespace platform::credstore {
namespace {

// Compared for equality in parse: a file with any other number counts as damaged, and the next
// change moves it aside.
constexpr int kFormatVersion = 1;

// The plain document, or nothing when it is not one of ours.
std::optional<std::vector<Credential>> parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value document;
  std::string errors;
  std::istringstream in(text);
  // A missing member reads as null in jsoncpp, so absent fields fail these tests like fields of
  // the wrong type.
  if (!Json::parseFromStream(builder, in, &document, &errors) || !document.isObject() ||
      document["formatVersion"] != kFormatVersion || !document["credentials"].isArray()) {
    return std::nullopt;
  }
  std::vector<Credential> credentials;
  try {
    for (const Json::Value& entry : document["credentials"]) {
      // One bad entry rejects the whole document. Skipping it would let the next save drop that
      // credential for good.
      if (!entry["target"].isString() || !entry["blob"].isString() ||
          !(entry["comment"].isNull() || entry["comment"].isString())) {
        return std::nullopt;
      }
      Credential credential;
      credential.target = entry["target"].asString();
      if (entry["comment"].isString())
        credential.comment = entry["comment"].asString();
      const auto blob = varnok::text::base64Decode(entry["blob"].asString());
      credential.blob.assign(blob.begin(), blob.end());
      credentials.push_back(std::move(credential));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return credentials;
}

// The same list always gives the same text, since jsoncpp keeps object keys sorted and the array
// follows the vector's order. save relies on this to recognise unchanged content.
std::string serialize(const std::vector<Credential>& credentials) {
  Json::Value document(Json::objectValue);
  document["formatVersion"] = kFormatVersion;
  Json::Value& list = document["credentials"] = Json::Value(Json::arrayValue);
  for (const Credential& credential : credentials) {
    Json::Value entry(Json::objectValue);
    entry["target"] = credential.target;
    // Left out when absent, so that parse can tell no comment from an empty one.
    if (credential.comment)
      entry["comment"] = *credential.comment;
    // Blobs are arbitrary bytes, which a JSON string cannot carry as they are.
    entry["blob"] = varnok::text::base64Encode(credential.blob);
    list.append(std::move(entry));
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, document);
}

}  // namespace

// An flock on the lock file, shared for reading, exclusive for changing.
class EncryptedFileCredentialStore::Lock {
 public:
  Lock(const std::string& directory, bool exclusive)
      : fd_(!ensurePrivateDirectory(directory)
                ? open((directory + "/credentials.lock").c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                : -1) {
    // Waits until the lock is granted; a signal only restarts the wait, and any other error leaves
    // the lock not held.
    while (fd_.get() >= 0 && flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        fd_.close();
        return;
      }
    }
    held_ = fd_.get() >= 0;
  }
  bool held() const { return held_; }

 private:
  FileDescriptor fd_;
  bool held_ = false;
};

EncryptedFileCredentialStore::EncryptedFileCredentialStore(std::string directory)
    : directory_(std::move(directory)), file_(directory_ + "/credentials.bin") {}

std::string EncryptedFileCredentialStore::defaultDirectory() {
  return dataHomeDirectory() + "/quillmere-launcher";
}

// Fills `loaded` with the list and its plain text. `changing` must be true only under the
// exclusive lock, as it permits the rename at the end.
std::uint32_t EncryptedFileCredentialStore::load(Loaded& loaded, bool changing) {
  loaded = Loaded{};
  // Never through a link, never waiting on a FIFO; what is opened is what is read.
  FileDescriptor file(open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // No file yet is an empty store. The plain text stays empty too, which no serialized list
  // equals, so the first save always writes.
  if (file.get() < 0 && errno == ENOENT)
    return kSuccess;
  // ELOOP means a link and ENXIO a socket or similar at this path: something is there but is not
  // the store, so it is handled like damage. Other errors, such as missing permission, say nothing
  // about the content and must not lead to moving the file.
  const bool planted = file.get() < 0 && (errno == ELOOP || errno == ENXIO);
  if (file.get() < 0 && !planted)
    return kNoSuchLogonSession;
  struct stat info {};
  std::string sealed;
  // The size is checked before it is used to allocate memory.
  bool readable = !planted && fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::size_t>(info.st_size) <= kMaxFileSize;
  if (readable) {
    sealed.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked. An end or error before the expected size leaves
    // `done` short, and the file counts as unreadable.
    while (done < sealed.size()) {
      const ssize_t got = read(file.get(), sealed.data() + done, sealed.size() - done);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    readable = done == sealed.size();
  }
  std::string plain;
  std::optional<std::vector<Credential>> parsed;
  if (readable && !platform::dpapi::unprotectData(sealed, plain))
    parsed = parse(plain);
  if (parsed) {
    loaded.credentials = std::move(*parsed);
    loaded.plain = std::move(plain);
    return kSuccess;
  }
  // Readers hold only the shared lock, so others may be reading the same file; they report the
  // damage and leave it in place.
  if (!changing)
    return kInvalidData;
  // Kept for the user to inspect (a FIFO, link or folder in its place too); the store starts
  // afresh.
  const std::string aside = file_ + ".bad-" + std::to_string(std::time(nullptr));
  // If the rename fails the change is refused, so the damaged file is not overwritten by a new
  // one.
  return std::rename(file_.c_str(), aside.c_str()) == 0 ? kSuccess : kInvalidData;
}

// `held` is the plain text load returned under the same lock; text from an earlier load could hide
// another process's change.
std::uint32_t EncryptedFileCredentialStore::save(const std::vector<Credential>& credentials,
                                                 const std::string& held) {
  const std::string plain = serialize(credentials);
  // Sealing makes new bytes each time (a fresh nonce): only the plain text tells whether the
  // file already holds this, and then it is left as it is, unwritten and unsynced.
  if (plain == held)
    return kSuccess;
  std::string sealed;
  if (platform::dpapi::protectData(plain, sealed))
    return kWriteFault;
  // The one way files are replaced: a crashed writer's temporary copy (every credential of its
  // moment) is removed by the next write.
  varnok::filesystem::posix_filesystem filesystem;
  const varnok::filesystem::WriteResult written = varnok::filesystem::replace_file(
      filesystem, varnok::filesystem::path::from_native_string(file_), sealed,
      varnok::filesystem::creation_mode::owner_only);
  return written.ok() ? kSuccess : kWriteFault;
}

std::uint32_t EncryptedFileCredentialStore::withCredentials(
    bool changing,
    const std::function<std::uint32_t(Loaded&)>& use) {
  // Stays locked until `use` has returned, including any save inside it. A callback must not call
  // another method of the store: that would open the lock file again and wait for the lock held
  // here.
  Lock lock(directory_, changing);
  if (!lock.held())
    return kNoSuchLogonSession;
  Loaded loaded;
  if (const std::uint32_t failed = load(loaded, changing))
    return failed;
  return use(loaded);
}

std::uint32_t EncryptedFileCredentialStore::write(const Credential& credential) {
  if (const std::uint32_t invalid = checkCredential(credential))
    return invalid;
  return withCredentials(true, [&](Loaded& loaded) {
    std::vector<Credential>& credentials = loaded.credentials;
    const auto same =
        std::find_if(credentials.begin(), credentials.end(),
                     [&](const Credential& c) { return c.target == credential.target; });
    // Replaced in place, so writing an identical credential keeps the order, gives the same text
    // and costs no disk write.
    if (same != credentials.end()) {
      *same = credential;
    } else {
      credentials.push_back(credential);
    }
    return save(credentials, loaded.plain);
  });
}

std::uint32_t EncryptedFileCredentialStore::writeGroup(std::string_view base,
                                                      const std::vector<Credential>& chunks) {
  if (const std::uint32_t invalid = checkGroup(base, chunks))
    return invalid;
  return withCredentials(true, [&](Loaded& loaded) {
    std::vector<Credential>& credentials = loaded.credentials;
    // Removes every old chunk, so a value that shrinks from three chunks to two leaves no "|002"
    // behind. Removal and insertion reach the disk in one file replacement, so no reader sees the
    // group missing or mixed.
    std::erase_if(credentials, [&](const Credential& c) { return inGroup(base, c.target); });
    credentials.insert(credentials.end(), chunks.begin(), chunks.end());
    return save(credentials, loaded.plain);
  });
}

template <class Match>
std::uint32_t EncryptedFileCredentialStore::select(Match match, std::vector<Credential>& found) {
  // Cleared first, so the caller gets no old entries when locking or loading fails.
  found.clear();
  return withCredentials(false, [&](Loaded& loaded) {
    for (Credential& credential : loaded.credentials) {
      if (match(credential.target))
        found.push_back(std::move(credential));
    }
    return found.empty() ? kNotFound : kSuccess;
  });
}

std::uint32_t EncryptedFileCredentialStore::enumerate(std::string_view filter,
                                                      std::vector<Credential>& found) {
  return select([filter](std::string_view target) { return matchesFilter(filter, target); },
                found);
}

std::uint32_t EncryptedFileCredentialStore::enumerateGroup(std::string_view base,
                                                           std::vector<Credential>& found) {
  return select([base](std::string_view target) { return inGroup(base, target); }, found);
}

std::uint32_t EncryptedFileCredentialStore::remove(std::string_view target) {
  return withCredentials(true, [&](Loaded& loaded) {
    const auto removed = std::erase_if(loaded.credentials,
                                       [&](const Credential& c) { return c.target == target; });
    // With nothing removed, the file is not touched.
    return removed == 0 ? kNotFound : save(loaded.credentials, loaded.plain);
  });
}

// Seals the real list plus the probe in memory, opens it again and compares, without calling save,
// so the probe never reaches the disk. It runs as a changing call, so it needs the exclusive lock
// and moves a damaged file aside just as a write would.
bool EncryptedFileCredentialStore::takesChanges(const Credential& probe) {
  if (checkCredential(probe) != kSuccess)
    return false;
  // A start asks this every time: a real round trip would rewrite and sync the file twice.
  const std::uint32_t answer = withCredentials(true, [&](Loaded& loaded) {
    loaded.credentials.push_back(probe);
    std::string sealed, opened;
    if (platform::dpapi::protectData(serialize(loaded.credentials), sealed) ||
        platform::dpapi::unprotectData(sealed, opened)) {
      return kWriteFault;
    }
    const auto read = parse(opened);
    // The probe was appended last and parse keeps the order, so it must come back as the last
    // entry.
    if (!read || read->empty() || read->back() != probe)
      return kInvalidData;
    // Replacing the file creates and renames entries in the directory, so the directory's
    // permissions decide, not those of the file.
    return access(directory_.c_str(), W_OK | X_OK) == 0 ? kSuccess : kWriteFault;
  });
  return answer == kSuccess;
}

}  // namespace platform::credstore
