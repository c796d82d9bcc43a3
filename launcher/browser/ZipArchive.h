#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace browser {

// The files of a ZIP archive held in memory, read once from a block of bytes (for example an
// archive linked into the library). Directories are not entries. Immutable after load(), so one
// archive may be shared by any number of threads.
class ZipArchive {
 public:
  // An archive whose entries together unpack to more than this is refused whole.
  static constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;

  // Reads every file of the archive in `data` (not kept after the call). Returns the number of
  // files read; 0 for an empty archive, or when the bytes are not a readable ZIP (then the
  // archive holds nothing, and `error` says why).
  std::size_t load(const void* data, std::size_t size, std::string* error = nullptr);

  // The contents of the entry named exactly `name` ("launcher/index.html"), or null.
  std::shared_ptr<const std::string> file(const std::string& name) const;
  std::size_t fileCount() const { return files_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

}  // namespace browser
