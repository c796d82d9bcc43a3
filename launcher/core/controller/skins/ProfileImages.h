#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varnok::net {
class NetQueue;
}

// The pieces of reading a game profile's skin and capes: fetching their images, the texture id
// in an image address, and the default skin a profile id falls to. Stateless; any thread but
// the network queue's worker.
namespace controller {

// Whether a profile image may be fetched from `url`: an https address, or a plain http one of
// this machine (the local development services), which never crosses a network.
bool isImageAddressAllowed(const std::string& url);

// The image at `url` (GET, 20 s): its bytes when the address is allowed, they arrived whole,
// begin with the PNG signature and are at most `maxBytes` long. Anything else is a failed
// image (an Error breadcrumb naming the address; nothing when the queue is gone). Blocks until
// done.
std::optional<std::string> downloadImage(const std::weak_ptr<varnok::net::NetQueue>& queue,
                                         const std::string& url, std::size_t maxBytes);

// "data:image/png;base64," and the Base64 text of `bytes`.
std::string pngDataUrl(const std::string& bytes);

// The text after the last "/" (the whole address without one; empty when it ends with "/").
std::string textureIdFromUrl(const std::string& url);

// 0 unless `profileId` has exactly 32 characters; else its two halves read as hexadecimal
// (as far as they read: a half that starts with no hex digit is 0), XORed, and the high and
// low 32 bits of that XORed again.
std::int32_t profileIdHash(const std::string& profileId);

}  // namespace controller
