#include "launcher/platform/dpapi/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "launcher/platform/system/FileDescriptor.h"

namespace platform::dpapi {
namespace {

constexpr std::string_view kMagic = "QMLP1";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kKeyFileName = "file-protection.key";

using Key = std::array<unsigned char, kKeySize>;

std::error_code systemError(int value) {
  return {value, std::system_category()};
}
std::error_code lastError() {
  return systemError(errno != 0 ? errno : EIO);
}

// The directory that holds the key, from the XDG base-directory rules.
std::error_code keyDirectory(std::string& directory) {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    directory = std::string(dataHome) + "/quillmere-launcher";
    return {};
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return systemError(ENOENT);
    }
    home = found->pw_dir;
  }
  directory = home + "/.local/share/quillmere-launcher";
  return {};
}

// Creates every missing level of `directory`; the levels made here are private to the user.
std::error_code createPrivateDirectories(const std::string& directory) {
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string level = directory.substr(0, slash);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      return lastError();
    if (slash == std::string::npos)
      break;
  }
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0)
    return lastError();
  if (!S_ISDIR(info.st_mode))
    return systemError(ENOTDIR);
  return {};
}

enum class ReadOutcome { read, missing, failed };

ReadOutcome readKey(const std::string& keyPath, Key& key, std::error_code& error) {
  FileDescriptor file(open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT)
      return ReadOutcome::missing;
    error = lastError();
    return ReadOutcome::failed;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    error = lastError();
    return ReadOutcome::failed;
  }
  // A key of any other size is damaged; it is left in place so that nothing sealed is lost.
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kKeySize)) {
    error = systemError(EBADMSG);
    return ReadOutcome::failed;
  }
  // A key that others may read (restored from a backup, copied by hand) is made private again
  // before it seals anything more.
  if ((info.st_mode & 077) != 0 && fchmod(file.get(), 0600) != 0) {
    error = lastError();
    return ReadOutcome::failed;
  }
  size_t done = 0;
  while (done < kKeySize) {
    const ssize_t got = read(file.get(), key.data() + done, kKeySize - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      error = got < 0 ? lastError() : systemError(EBADMSG);
      return ReadOutcome::failed;
    }
    done += static_cast<size_t>(got);
  }
  return ReadOutcome::read;
}

std::error_code writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return written < 0 ? lastError() : systemError(EIO);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

// Makes a new key under a private temporary name and links it into place. link() never replaces
// an existing file, so when two processes race, both end up using the key that landed first.
std::error_code createKey(const std::string& directory, const std::string& keyPath) {
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return systemError(EIO);
  std::string temporary = directory + "/.file-protection.key.XXXXXX";
  FileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (file.get() < 0)
    return lastError();
  std::error_code error = writeAll(file.get(), key.data(), key.size());
  if (!error && fsync(file.get()) != 0)
    error = lastError();
  if (const std::error_code closed = file.close(); !error)
    error = closed;
  if (!error && link(temporary.c_str(), keyPath.c_str()) != 0 && errno != EEXIST) {
    error = lastError();
  }
  unlink(temporary.c_str());
  if (!error) {
    FileDescriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0)
      fsync(parent.get());
  }
  return error;
}

std::error_code userKey(Key& key) {
  std::string directory;
  if (std::error_code error = keyDirectory(directory))
    return error;
  const std::string keyPath = directory + "/" + kKeyFileName;
  std::error_code error;
  switch (readKey(keyPath, key, error)) {
    case ReadOutcome::read:
      return {};
    case ReadOutcome::failed:
      return error;
    case ReadOutcome::missing:
      break;
  }
  if ((error = createPrivateDirectories(directory)))
    return error;
  if ((error = createKey(directory, keyPath)))
    return error;
  return readKey(keyPath, key, error) == ReadOutcome::read ? std::error_code() : error;
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::error_code protectData(std::string_view plain, std::string& sealed) {
  Key key;
  if (std::error_code error = userKey(key))
    return error;
  if (plain.size() > static_cast<size_t>(INT32_MAX) - 64)
    return systemError(EFBIG);

  std::string out(kMagic.size() + kNonceSize + plain.size() + kTagSize, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* nonce = data + kMagic.size();
  unsigned char* body = nonce + kNonceSize;
  std::memcpy(data, kMagic.data(), kMagic.size());
  if (RAND_bytes(nonce, kNonceSize) != 1)
    return systemError(EIO);

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, data, kMagic.size()) != 1 ||
      EVP_EncryptUpdate(context.get(), body, &length, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) !=
          1) {
    return systemError(EIO);
  }
  sealed = std::move(out);
  return {};
}

std::error_code unprotectData(std::string_view sealed, std::string& plain) {
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize ||
      sealed.substr(0, kMagic.size()) != kMagic || sealed.size() > static_cast<size_t>(INT32_MAX)) {
    return systemError(EBADMSG);
  }
  Key key;
  if (std::error_code error = userKey(key))
    return error;

  const unsigned char* nonce = bytes(sealed) + kMagic.size();
  const unsigned char* body = nonce + kNonceSize;
  const size_t bodySize = sealed.size() - kMagic.size() - kNonceSize - kTagSize;
  std::string out(bodySize, '\0');
  auto* outData = reinterpret_cast<unsigned char*>(out.data());
  // GCM's tag is checked by the final step; the tag buffer is only read.
  std::array<unsigned char, kTagSize> tag;
  std::memcpy(tag.data(), body + bodySize, kTagSize);

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(sealed), kMagic.size()) != 1 ||
      EVP_DecryptUpdate(context.get(), outData, &length, body, static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return systemError(EIO);
  }
  if (EVP_DecryptFinal_ex(context.get(), outData + length, &finalLength) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return systemError(EBADMSG);
  }
  plain = std::move(out);
  return {};
}

}  // namespace platform::dpapi
