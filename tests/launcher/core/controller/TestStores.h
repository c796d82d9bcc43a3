#pragma once

#include <filesystem>
#include <string>

#include "common/src/filesystem/path.h"

// Puts a model store back to its default value.
template <class T>
void resetStore() {
  typename T::WriteAccess access;
  access.get() = T();
}

// A new directory `name` below `root`, for one row of a table of start-ups.
inline varnok::filesystem::path freshDirectory(const varnok::filesystem::path& root,
                                               const std::string& name) {
  const varnok::filesystem::path directory = root / name;
  std::filesystem::create_directories(directory.string());
  return directory;
}
