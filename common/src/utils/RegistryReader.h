#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Orders value names as the registry compares them: ignoring ASCII letter case.
struct RegistryNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The values of one key: name -> data, the value's text as stored (a string value ends in its
// NUL terminator).
using RegistryValues = std::map<std::string, std::string, RegistryNameLess>;

// Read access to the current user's registry, as RegistryKey uses it. The runtime foundation
// only declares it; launcher/platform/registry implements it over the registry stand-in file,
// and start-up installs that implementation with setCurrent().
// Implementations are callable from any thread.
class RegistryReader {
 public:
  virtual ~RegistryReader();

  // The values of the key `subKey` ("\"-separated) below the root of index `root` in
  // `registryRootKeys`; nothing when the key does not exist or cannot be read.
  virtual std::optional<RegistryValues> readKey(std::uint32_t root,
                                                std::string_view subKey) const = 0;

  // The reader RegistryKey opens keys with; null until one is installed. Callable from any
  // thread.
  static std::shared_ptr<const RegistryReader> current();
  static void setCurrent(std::shared_ptr<const RegistryReader> reader);
};
