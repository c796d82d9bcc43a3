#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/src/utils/RegistryReader.h"

// Read-only access to one registry key of the current user's registry, through the installed
// RegistryReader (on Linux the registry stand-in file of launcher/platform/registry). The key is
// opened when constructed: its values are read then, and later changes to the registry are not
// seen through it. Without an installed reader no key opens.
// Not copyable. One thread at a time per object; any number of objects may exist.
class RegistryKey {
 public:
  // Opens the key `subKeyPath` ("\"-separated) below the root of index `rootIndex` in
  // `registryRootKeys`. Throws std::out_of_range for an index of 5 or more. A key that cannot be
  // opened is only visible through isOpen(); nothing is logged.
  RegistryKey(std::uint32_t rootIndex, std::u16string subKeyPath);
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  bool isOpen() const { return values_.has_value(); }

  // The text of the value `valueName` up to its first NUL character, at most `capacity` UTF-16
  // code units. The empty string when the key is not open (nothing logged), when the value does
  // not fit in `capacity` units (an error line names the size needed) or when it cannot be read
  // (an error line with the error code; 2 for a missing value).
  std::u16string readString(const std::u16string& valueName, std::size_t capacity) const;

 private:
  std::uint32_t rootIndex_;
  std::u16string subKeyPath_;
  std::optional<RegistryValues> values_;  // empty when opening failed
};
