/*
 * Computes SHA-1 digests with OpenSSL's EVP interface, on a context that each object owns. The
 * constructor readies the context, update feeds it any number of pieces, and final returns the hex
 * text and readies it again. The free functions do this in one call for a file or a string. A
 * failed digest step throws, while file errors come back through the error code.
 */
#include "common/src/hash/SHA1.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/text/RandomHex.h"

namespace varnok::hash {
namespace {

constexpr size_t kFileBlockSize = 0x10000;

// Fetched once: an explicit fetch spares every reset the provider lookup.
const EVP_MD* sha1Algorithm() {
  // Initialised by the first caller, even with several threads, then shared by every object and
  // not freed. A failed fetch is remembered too, so later calls throw without trying again.
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (algorithm == nullptr)
    throw std::runtime_error("SHA-1 is not available from the crypto library");
  return algorithm;
}

// The EVP digest calls return 1 on success.
void check(int result, const char* what) {
  if (result != 1)
    throw std::runtime_error(std::string("SHA-1 ") + what + " failed");
}

}  // namespace

void SHA1::ContextDeleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

SHA1::SHA1() : context_(EVP_MD_CTX_new()) {
  if (!context_)
    throw std::bad_alloc();
  reset();
}

SHA1::~SHA1() = default;
SHA1::SHA1(SHA1&& other) noexcept = default;
SHA1& SHA1::operator=(SHA1&& other) noexcept = default;

void SHA1::reset() {
  check(EVP_DigestInit_ex(context_.get(), sha1Algorithm(), nullptr), "initialisation");
}

void SHA1::update(std::string_view bytes) {
  update(bytes.data(), bytes.size());
}

void SHA1::update(const void* data, size_t length) {
  check(EVP_DigestUpdate(context_.get(), data, length), "update");
}

bool SHA1::updateFromFile(filesystem::base_filesystem& filesystem,
                          const filesystem::path& path, std::error_code& error) {
  error.clear();
  filesystem::file_handle file = filesystem.open_file(path, "rb", error);
  if (file == nullptr)
    return false;
  // The block keeps its size between reads, so the loop neither allocates nor clears.
  std::string block;
  bool complete = false;
  // An empty block from a successful read marks the end of the file. With full reads, 70,000 bytes
  // arrive as 65,536, then 4,464, then none. A failed read leaves the loop with complete still
  // false.
  while (filesystem.read(file, block, kFileBlockSize, error)) {
    if (block.empty()) {
      complete = true;
      break;
    }
    update(block);
  }
  // Nothing was written, so a failing close loses nothing; it must not hide a read error.
  std::error_code closeError;
  filesystem.close_file(file, closeError);
  return complete;
}

std::string SHA1::final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_.get(), digest, &length), "finalisation");
  // OpenSSL accepts no more input after finalisation until the context is initialised again. The
  // digest is already in the local buffer, 20 bytes that become 40 digits.
  reset();
  return text::hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> sha1OfFile(filesystem::base_filesystem& filesystem,
                                      const filesystem::path& path, std::error_code& error) {
  SHA1 sha1;
  // After a failure the partly fed digest is dropped with the local object.
  if (!sha1.updateFromFile(filesystem, path, error))
    return std::nullopt;
  return sha1.final();
}

std::string sha1OfString(std::string_view text) {
  SHA1 sha1;
  sha1.update(text);
  return sha1.final();
}

}  // namespace varnok::hash
