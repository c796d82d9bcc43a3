#include "launcher/platform/dpapi/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "launcher/platform/system/FileDescriptor.h"
#include "launcher/platform/system/PrivateDirectory.h"

namespace platform::dpapi {
namespace {

constexpr std::string_view kMagic = "QMLP1";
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

enum class ReadOutcome { read, missing, failed };

// Reads the key through one descriptor that neither follows a link nor waits on a FIFO. Anything
// but a regular file at the key's name (a planted FIFO, link or folder) is no key: it is renamed
// aside and reads as missing, so that a new key is made. A regular file of another size is a
// damaged key: it is left in place, so that nothing sealed is lost.
ReadOutcome readKey(const std::string& keyPath, Key& key, std::error_code& error) {
  FileDescriptor file(open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT)
    return ReadOutcome::missing;
  struct stat info {};
  const bool opened = file.get() >= 0;
  if (opened && fstat(file.get(), &info) != 0) {
    error = lastError();
    return ReadOutcome::failed;
  }
  if (!opened || !S_ISREG(info.st_mode)) {
    if (opened || errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      const std::string aside = keyPath + ".bad-" + std::to_string(std::time(nullptr));
      if (std::rename(keyPath.c_str(), aside.c_str()) == 0)
        return ReadOutcome::missing;
    }
    error = lastError();
    return ReadOutcome::failed;
  }
  if (info.st_size != static_cast<off_t>(kKeySize)) {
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

// The key when one is at its name: nothing when it is missing, else how reading it went.
std::optional<std::error_code> existingKey(const std::string& keyPath, Key& key) {
  std::error_code error;
  switch (readKey(keyPath, key, error)) {
    case ReadOutcome::read:
      return std::error_code();
    case ReadOutcome::failed:
      return error;
    case ReadOutcome::missing:
      break;
  }
  return std::nullopt;
}

// Makes a new key through the program's one way of replacing a file, under an exclusive lock
// beside it, and only when none has landed meanwhile: processes racing to make the key all end
// up with the first one.
std::error_code createKey(const std::string& directory, const std::string& keyPath, Key& key) {
  FileDescriptor lock(open((directory + "/file-protection.lock").c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.get() < 0)
    return lastError();
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return lastError();
  }
  if (const auto found = existingKey(keyPath, key))
    return *found;
  Key fresh;
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
    return systemError(EIO);
  varnok::filesystem::posix_filesystem filesystem;
  const varnok::filesystem::WriteResult written = varnok::filesystem::replace_file(
      filesystem, varnok::filesystem::path::from_native_string(keyPath),
      std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()),
      varnok::filesystem::creation_mode::owner_only);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!written.ok())
    return written.error ? written.error : systemError(EIO);
  return existingKey(keyPath, key).value_or(systemError(ENOENT));
}

std::error_code userKey(Key& key) {
  std::string directory;
  if (std::error_code error = keyDirectory(directory))
    return error;
  // The folder is checked every time: a planted link or a folder others can write is never
  // where a key is read from or put.
  if (std::error_code error = ensurePrivateDirectory(directory))
    return error;
  const std::string keyPath = directory + "/" + kKeyFileName;
  if (const auto found = existingKey(keyPath, key))
    return *found;
  return createKey(directory, keyPath, key);
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::error_code sealWith(const Key& key, std::string_view plain, std::string& sealed) {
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

bool wellFormed(std::string_view sealed) {
  return sealed.size() >= kMagic.size() + kNonceSize + kTagSize &&
         sealed.substr(0, kMagic.size()) == kMagic && sealed.size() <= static_cast<size_t>(INT32_MAX);
}

std::error_code openWith(const Key& key, std::string_view sealed, std::string& plain) {
  if (!wellFormed(sealed))
    return systemError(EBADMSG);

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

bool keyOf(std::string_view text, Key& key) {
  if (text.size() != kKeySize)
    return false;
  std::memcpy(key.data(), text.data(), kKeySize);
  return true;
}

}  // namespace

std::error_code protectData(std::string_view plain, std::string& sealed) {
  Key key;
  if (std::error_code error = userKey(key))
    return error;
  return sealWith(key, plain, sealed);
}

std::error_code unprotectData(std::string_view sealed, std::string& plain) {
  if (!wellFormed(sealed))
    return systemError(EBADMSG);
  Key key;
  if (std::error_code error = userKey(key))
    return error;
  return openWith(key, sealed, plain);
}

std::error_code protectDataWithKey(std::string_view plain, std::string_view key,
                                   std::string& sealed) {
  Key own;
  if (!keyOf(key, own))
    return systemError(EINVAL);
  const std::error_code error = sealWith(own, plain, sealed);
  OPENSSL_cleanse(own.data(), own.size());
  return error;
}

std::error_code unprotectDataWithKey(std::string_view sealed, std::string_view key,
                                     std::string& plain) {
  Key own;
  if (!keyOf(key, own))
    return systemError(EINVAL);
  const std::error_code error = openWith(own, sealed, plain);
  OPENSSL_cleanse(own.data(), own.size());
  return error;
}

}  // namespace platform::dpapi
