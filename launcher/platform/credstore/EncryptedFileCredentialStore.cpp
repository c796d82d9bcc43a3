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
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "common/src/text/Base64.h"
#include "launcher/platform/dpapi/DataProtection.h"
#include "launcher/platform/system/FileDescriptor.h"
#include "launcher/platform/system/UserDirectories.h"

namespace platform::credstore {
namespace {

constexpr int kFormatVersion = 1;

bool ensurePrivateDirectory(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(directory).parent_path(), ignored);
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return false;
  return (info.st_mode & 077) == 0 || chmod(directory.c_str(), 0700) == 0;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The plain document, or nothing when it is not one of ours.
std::optional<std::vector<Credential>> parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value document;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &document, &errors) || !document.isObject() ||
      document["formatVersion"] != kFormatVersion || !document["credentials"].isArray()) {
    return std::nullopt;
  }
  std::vector<Credential> credentials;
  try {
    for (const Json::Value& entry : document["credentials"]) {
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

std::string serialize(const std::vector<Credential>& credentials) {
  Json::Value document(Json::objectValue);
  document["formatVersion"] = kFormatVersion;
  Json::Value& list = document["credentials"] = Json::Value(Json::arrayValue);
  for (const Credential& credential : credentials) {
    Json::Value entry(Json::objectValue);
    entry["target"] = credential.target;
    if (credential.comment)
      entry["comment"] = *credential.comment;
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
      : fd_(ensurePrivateDirectory(directory)
                ? open((directory + "/credentials.lock").c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                : -1) {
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

std::uint32_t EncryptedFileCredentialStore::load(std::vector<Credential>& credentials,
                                                 bool changing) {
  credentials.clear();
  FileDescriptor file(open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0)
    return errno == ENOENT ? kSuccess : kNoSuchLogonSession;
  struct stat info {};
  std::string sealed;
  bool readable = fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::size_t>(info.st_size) <= kMaxFileSize;
  if (readable) {
    sealed.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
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
    credentials = std::move(*parsed);
    return kSuccess;
  }
  if (!changing)
    return kInvalidData;
  // Kept for the user to inspect; the store starts afresh.
  const std::string aside = file_ + ".bad-" + std::to_string(std::time(nullptr));
  return std::rename(file_.c_str(), aside.c_str()) == 0 ? kSuccess : kInvalidData;
}

std::uint32_t EncryptedFileCredentialStore::save(const std::vector<Credential>& credentials) {
  std::string sealed;
  if (platform::dpapi::protectData(serialize(credentials), sealed))
    return kWriteFault;
  std::string temporary = file_ + ".XXXXXX";
  FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));  // 0600
  if (file.get() < 0)
    return kWriteFault;
  const bool written = writeAll(file.get(), sealed) && fsync(file.get()) == 0 && !file.close() &&
                       std::rename(temporary.c_str(), file_.c_str()) == 0;
  if (!written) {
    unlink(temporary.c_str());
    return kWriteFault;
  }
  FileDescriptor parent(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0)
    fsync(parent.get());
  return kSuccess;
}

std::uint32_t EncryptedFileCredentialStore::withCredentials(
    bool changing,
    const std::function<std::uint32_t(std::vector<Credential>&)>& use) {
  Lock lock(directory_, changing);
  if (!lock.held())
    return kNoSuchLogonSession;
  std::vector<Credential> credentials;
  if (const std::uint32_t failed = load(credentials, changing))
    return failed;
  return use(credentials);
}

std::uint32_t EncryptedFileCredentialStore::write(const Credential& credential) {
  if (const std::uint32_t invalid = checkCredential(credential))
    return invalid;
  return withCredentials(true, [&](std::vector<Credential>& credentials) {
    const auto same =
        std::find_if(credentials.begin(), credentials.end(),
                     [&](const Credential& c) { return c.target == credential.target; });
    if (same != credentials.end()) {
      *same = credential;
    } else {
      credentials.push_back(credential);
    }
    return save(credentials);
  });
}

std::uint32_t EncryptedFileCredentialStore::writeGroup(std::string_view base,
                                                      const std::vector<Credential>& chunks) {
  if (const std::uint32_t invalid = checkGroup(base, chunks))
    return invalid;
  return withCredentials(true, [&](std::vector<Credential>& credentials) {
    std::erase_if(credentials, [&](const Credential& c) { return inGroup(base, c.target); });
    credentials.insert(credentials.end(), chunks.begin(), chunks.end());
    return save(credentials);
  });
}

template <class Match>
std::uint32_t EncryptedFileCredentialStore::select(Match match, std::vector<Credential>& found) {
  found.clear();
  return withCredentials(false, [&](std::vector<Credential>& credentials) {
    for (Credential& credential : credentials) {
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
  return withCredentials(true, [&](std::vector<Credential>& credentials) {
    const auto removed =
        std::erase_if(credentials, [&](const Credential& c) { return c.target == target; });
    return removed == 0 ? kNotFound : save(credentials);
  });
}

}  // namespace platform::credstore
