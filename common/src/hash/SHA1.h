#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

struct evp_md_ctx_st;

namespace varnok::filesystem {
class base_filesystem;
class path;
}  // namespace varnok::filesystem

namespace varnok::hash {

// Incremental SHA-1 digest with a text result: 40 lower-case hex digits. Used to check
// downloaded and installed files against the digests of delivery manifests and version files.
// An object belongs to one thread at a time; distinct objects may hash on any threads at once.
// Move-only; a moved-from object may only be assigned to or destroyed.
class SHA1 {
 public:
  SHA1();
  ~SHA1();
  SHA1(SHA1&& other) noexcept;
  SHA1& operator=(SHA1&& other) noexcept;

  // Adds input; whole blocks are hashed straight from it, without a copy.
  void update(std::string_view bytes);
  void update(const void* data, size_t length);

  // Adds the whole content of the file at `path`, read through `filesystem` in blocks of
  // 65,536 bytes. True when all of it was read. False when opening or a read failed, with the
  // filesystem's error in `error`; the object then holds the part read before the failure.
  bool updateFromFile(filesystem::base_filesystem& filesystem, const filesystem::path& path,
                      std::error_code& error);

  // The digest of all input so far. Resets the object, which then hashes new input as if fresh.
  [[nodiscard]] std::string final();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  void reset();

  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

// The digest of the file's content, or nothing (the filesystem's error in `error`) when it could
// not be opened or read to its end.
[[nodiscard]] std::optional<std::string> sha1OfFile(filesystem::base_filesystem& filesystem,
                                                    const filesystem::path& path,
                                                    std::error_code& error);

// The digest of the bytes of `text`.
[[nodiscard]] std::string sha1OfString(std::string_view text);

}  // namespace varnok::hash
