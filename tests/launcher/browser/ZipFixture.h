/*
 * Packs name and content pairs into a deflated archive on disk with minizip, reads the bytes back
 * and deletes the file, since zipOpen works on a path.
 */
#pragma once

#include <minizip/zip.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Builds a ZIP archive in memory (through a temporary file) from name/content pairs.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  char path[] = "/tmp/quill-zip-XXXXXX";
  const int fd = ::mkstemp(path);
  ::close(fd);
  zipFile zip = zipOpen(path, APPEND_STATUS_CREATE);
  for (const auto& [name, body] : files) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the archive's central directory, so it has to come before the bytes are read
  // back.
  zipClose(zip, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ::unlink(path);
  return bytes;
}
