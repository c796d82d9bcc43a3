/*
 * Turns what a game profile reports into values the launcher can keep: an image address into
 * checked PNG bytes and then a data URL, and a profile id into a number. A fetch passes the
 * address check first, then runs as one queued request that the caller waits for, and its bytes
 * are checked before they are returned. No state is kept between calls.
 */
#include "launcher/core/controller/skins/ProfileImages.h"

#include <sstream>

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/net/DownloadToStringBufferHandler.h"
#include "common/src/net/NetQueue.h"
#include "common/src/net/NetRequest.h"
#include "common/src/net/UrlParts.h"
#include "common/src/text/Base64.h"

namespace controller {
namespace {

constexpr std::int32_t kImageTimeoutMs = 20000;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint64_t readHexHalf(const std::string& text) {
  std::istringstream in(text);
  std::uint64_t value = 0;
  in >> std::hex >> value;  // a failed extraction stores 0
  return value;
}

}  // namespace

bool isImageAddressAllowed(const std::string& url) {
  const auto parts = varnok::net::UrlParts::parse(url);
  return parts && (parts->scheme == "https" || (parts->scheme == "http" && parts->isLoopback()));
}

std::optional<std::string> downloadImage(const std::weak_ptr<varnok::net::NetQueue>& queue,
                                         const std::string& url, std::size_t maxBytes) {
  if (!isImageAddressAllowed(url)) {
    QUILL_LOG(Warning) << "Not fetching an image whose address is neither https nor this machine's";
    QUILL_LOG_BREADCRUMB(Error, skins) << "Failed to download image: " << url;
    return std::nullopt;
  }
  auto request = std::make_shared<varnok::net::NetRequest>(url);
  request->method = varnok::net::NetRequest::Method::Get;
  request->timeoutMs = kImageTimeoutMs;
  request->maxBodyBytes = maxBytes;
  auto handler = std::make_shared<varnok::net::DownloadToStringBufferHandler>();
  request->setHandler(handler);
  // The locked pointer keeps the queue alive through the wait below.
  const auto locked = queue.lock();
  if (!locked)
    return std::nullopt;
  auto done = request->getFuture();
  locked->enqueue(request);
  done.wait();
  const bool arrived = request->error.result == varnok::net::NetResult::Success;
  // The size is checked here as well, although the request carries the same limit. A body shorter
  // than 8 bytes gives a shorter view, which cannot equal the signature, so an empty answer fails
  // too.
  if (!arrived || handler->buffer.size() > maxBytes ||
      std::string_view(handler->buffer).substr(0, kPngSignature.size()) != kPngSignature) {
    QUILL_LOG_BREADCRUMB(Error, skins) << "Failed to download image: " << url;
    return std::nullopt;
  }
  return std::move(handler->buffer);
}

std::string pngDataUrl(const std::string& bytes) {
  return std::string(pngDataUrlPrefix) + varnok::text::base64Encode(bytes);
}

std::string textureIdFromUrl(const std::string& url) {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::int32_t profileIdHash(const std::string& profileId) {
  if (profileId.size() != 32)
    return 0;
  // For the halves "0000000100000000" and "0000000000000003", x is 0x100000003; its high word 1
  // XOR its low word 3 gives 2.
  const std::uint64_t x = readHexHalf(profileId.substr(0, 16)) ^ readHexHalf(profileId.substr(16));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x >> 32) ^
                                   static_cast<std::uint32_t>(x));
}

}  // namespace controller
