/*
 * Reads one registry key through the installed reader and serves its values as UTF-16 text. The
 * constructor takes all values in one read, and readString() works on that copy alone. Names and
 * values cross between UTF-16 here and UTF-8 at the reader, so each lookup converts the name first
 * and the found value afterwards.
 */
#include "common/src/utils/RegistryKey.h"

#include <algorithm>

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/Utf.h"

namespace {

// The codes the registry reports, which read failures name.
constexpr int kValueNotFound = 2;
constexpr int kInvalidText = static_cast<int>(std::errc::illegal_byte_sequence);

std::optional<RegistryValues> openKey(std::uint32_t rootIndex, const std::u16string& subKeyPath) {
  // This shared reference keeps the reader alive for the whole read.
  const std::shared_ptr<const RegistryReader> registry = RegistryReader::current();
  const std::optional<std::string> subKey = varnok::text::utf16ToUtf8(subKeyPath);
  if (!registry || !subKey)
    return std::nullopt;
  return registry->readKey(rootIndex, *subKey);
}

}  // namespace

RegistryKey::RegistryKey(std::uint32_t rootIndex, std::u16string subKeyPath)
    : rootIndex_(rootIndex), subKeyPath_(std::move(subKeyPath)) {
  (void)registryRootKeys.at(rootIndex_);  // the roots end here: std::out_of_range
  values_ = openKey(rootIndex_, subKeyPath_);
}

RegistryKey::~RegistryKey() = default;

std::u16string RegistryKey::readString(const std::u16string& valueName,
                                       std::size_t capacity) const {
  if (!values_)
    return {};
  const std::optional<std::string> name = varnok::text::utf16ToUtf8(valueName);
  // A name that is not valid UTF-16 is treated like a missing value.
  const auto value = name ? values_->find(*name) : values_->end();
  if (value == values_->end()) {
    QUILL_LOG(Error) << "Failed to read registry, unknown error " << kValueNotFound;
    return {};
  }
  const std::optional<std::u16string> data = varnok::text::utf8ToUtf16(value->second);
  if (!data) {
    QUILL_LOG(Error) << "Failed to read registry, unknown error " << kInvalidText;
    return {};
  }
  // The whole value counts, including what follows a NUL: five units do not fit a capacity of
  // four, even when the NUL is the third.
  if (data->size() > capacity) {
    QUILL_LOG(Error) << "Failed to read the whole string from the registry, increase buffer to "
                        "fit a minimum of "
                     << data->size() << " elements";
    return {};
  }
  // Without a NUL, find() gives the largest size value, and the minimum turns that into the full
  // length.
  return data->substr(0, std::min(data->find(u'\0'), data->size()));
}
