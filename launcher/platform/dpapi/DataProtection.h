#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::dpapi {

// Protects small documents (stored credentials) so that only the same user on the same machine
// can read them back. Stands in for the system's data-protection calls: the bytes are sealed
// with AES-256-GCM under a per-user 32-byte key kept in
// $XDG_DATA_HOME/quillmere-launcher/file-protection.key (file 0600, directory 0700), made on
// first use. A sealed document is "QMLP1", a 12-byte nonce, the ciphertext and a 16-byte tag.
//
// Stateless and callable from any thread; concurrent first uses agree on one key.
// Failures come back as error codes in the system category (errno values) and leave the output
// untouched: EBADMSG for a document that is damaged or was sealed under another key.

// Seals `plain` into `sealed`.
std::error_code protectData(std::string_view plain, std::string& sealed);

// Opens a document made by protectData into `plain`.
std::error_code unprotectData(std::string_view sealed, std::string& plain);

// The same with a key of the caller's (32 bytes; EINVAL otherwise) instead of the key file:
// for documents whose key lives elsewhere (in the Secret Service).
inline constexpr std::size_t kKeySize = 32;
std::error_code protectDataWithKey(std::string_view plain,
                                   std::string_view key,
                                   std::string& sealed);
std::error_code unprotectDataWithKey(std::string_view sealed,
                                     std::string_view key,
                                     std::string& plain);

}  // namespace platform::dpapi
