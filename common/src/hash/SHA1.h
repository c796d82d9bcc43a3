#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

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

  // The digest of all input so far. Resets the object, which then hashes new input as if fresh.
  [[nodiscard]] std::string final();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  void reset();

  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

// The digest of the bytes of `text`.
[[nodiscard]] std::string sha1OfString(std::string_view text);

}  // namespace varnok::hash
