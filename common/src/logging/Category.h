#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace logging {

// What a breadcrumb statement is about; the name becomes the crash-report breadcrumb category.
enum class Category : std::int32_t {
  startup = 0,
  shutdown = 1,
  auth = 2,
  messaging = 3,
  game = 4,
  network = 5,
  analytics = 6,
  product = 7,
  skins = 8,
  thread = 9,
  modeldata = 10,
  config = 11,
  xboxlive = 12,
  test = 13,
  update = 14,
  file = 15,
  parsing = 16,
  quillmereservices = 17,
  franchiseservices = 18,
};

// Category names indexed by value. A constant table rather than a map built at load, so that
// statements in other files' static initializers can use it safely.
inline constexpr std::array<std::string_view, 19> categoryNames = {
    "startup",          "shutdown", "auth",   "messaging", "game",      "network",
    "analytics",        "product",  "skins",  "thread",    "modeldata", "config",
    "xboxlive",         "test",     "update", "file",      "parsing",   "quillmereservices",
    "franchiseservices"};

// The name of `category`, "unknown" for a value outside the table.
constexpr std::string_view categoryName(Category category) {
  const auto index = static_cast<std::uint32_t>(category);
  return index < categoryNames.size() ? categoryNames[index] : std::string_view("unknown");
}

}  // namespace logging
