/*
 * Fills placeholder files at construction and gives their space back from the last one towards the
 * first. The vector of chunk sizes is the record of what is held: a chunk's index is also the
 * number in its file name, so chunks may only be added or dropped at the end. Releases gather in a
 * debt that is paid in larger steps, and the destructor removes whatever is left.
 */
#include "launcher/core/lanyte/StorageReserver.h"

#include <algorithm>
#include <numeric>

#include "common/src/logging/LogStatements.h"

StorageReserver::StorageReserver(varnok::filesystem::base_filesystem* fs,
                                 const varnok::filesystem::path& directory,
                                 const std::string& baseName, std::uint64_t bytes)
    : fs_(fs), directory_(directory), baseName_(baseName) {
  // 9,000,000,000 bytes become chunks of 4,000,000,000, 4,000,000,000 and 1,000,000,000; zero
  // bytes make no chunk and no file.
  while (bytes > 0) {
    const std::uint64_t chunk = std::min(bytes, kChunkBytes);
    chunks_.push_back(chunk);
    bytes -= chunk;
  }
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    // A link at the name goes as a link: no placeholder ever allocates where it leads.
    std::error_code ignored;
    fs_->remove(placeholder(i), ignored);
    // The chunk stays recorded at full size even if this fails, so later releases count it as if
    // it were held.
    fs_->create_file_of_size(placeholder(i), static_cast<std::size_t>(chunks_[i]), ignored);
  }
}

StorageReserver::~StorageReserver() {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    std::error_code ignored;
    fs_->remove(placeholder(i), ignored);
  }
}

void StorageReserver::release(std::uint64_t bytes) {
  std::lock_guard<std::mutex> held(mutex_);
  if (chunks_.empty()) {
    QUILL_LOG(Error) << "Cannot free " << bytes << " - Everything has been already released!";
    return;
  }
  owed_ += bytes;
  // With plenty held, a release of 10 MiB only waits; a second one makes 20 MiB, which passes the
  // 16 MiB step and is given back whole. The second test lets a remainder smaller than a step go
  // too.
  if (owed_ < kReleaseStep && owed_ < std::accumulate(chunks_.begin(), chunks_.end(), std::uint64_t{0}))
    return;
  bytes = owed_;
  owed_ = 0;
  // With chunks of 4,000,000,000 and 1,000,000,000, giving back 1,500,000,000 removes the last
  // file and shrinks the first to 3,500,000,000. Bytes beyond all that is held are dropped.
  while (bytes > 0 && !chunks_.empty()) {
    const std::size_t index = chunks_.size() - 1;
    const std::uint64_t chunk = chunks_.back();
    std::error_code ignored;
    if (bytes < chunk) {
      QUILL_LOG(Debug) << "Free reserved space (index " << index << ") " << bytes;
      // Holding more than recorded could starve the install: what cannot shrink goes.
      if (!fs_->shrink_file(placeholder(index), static_cast<std::size_t>(chunk - bytes), ignored))
        fs_->remove(placeholder(index), ignored);
      chunks_.back() = chunk - bytes;
      bytes = 0;
    } else {
      QUILL_LOG(Debug) << "Free reserved space (index " << index << ") " << chunk;
      fs_->remove(placeholder(index), ignored);
      bytes -= chunk;
      chunks_.pop_back();
    }
  }
}

void StorageReserver::removeLeftovers(varnok::filesystem::base_filesystem& fs,
                                      const varnok::filesystem::path& directory,
                                      const std::string& baseName) {
  std::error_code ec;
  const auto listing = fs.open_directory(directory, ec);
  if (!listing)
    return;
  std::string name;
  while (listing->next(ec, name)) {
    // A name equal to baseName has to be skipped here, because the digit test below would accept
    // an empty suffix.
    if (name.size() <= baseName.size() || name.compare(0, baseName.size(), baseName) != 0)
      continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(baseName.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const varnok::filesystem::path file = directory / name;
    std::error_code ignored;
    // The status is that of the name itself, so a link is left alone even when it leads to a
    // regular file.
    if (fs.symlink_status(file, ignored).type == varnok::filesystem::file_type::regular)
      fs.remove(file, ignored);
  }
}

varnok::filesystem::path StorageReserver::placeholder(std::size_t index) const {
  return directory_ / (baseName_ + std::to_string(index));
}
