#include "launcher/core/utils/SaveFile.h"

#include <string>

namespace varnok::filesystem {
namespace {
constexpr int kTemporaryNames = 10000;
}

SaveFile::SaveFile(base_filesystem& filesystem, path target, bool binary)
    : filesystem_(&filesystem), target_(std::move(target)) {
  if (!target_.has_components()) {
    error_ = std::make_error_code(std::errc::no_such_file_or_directory);
    state_ = no_target;
    return;
  }
  const file_status parent = filesystem_->status(target_.parent_path(), error_);
  if (error_) {
    state_ = status_failed;
    return;
  }
  if (parent.type != file_type::directory) {
    error_ = std::make_error_code(std::errc::not_a_directory);
    state_ = parent_not_directory;
    return;
  }
  const file_status existing = filesystem_->status(target_, error_);
  if (error_) {
    state_ = status_failed;
    return;
  }
  if (existing.type != file_type::not_found && existing.type != file_type::none &&
      existing.type != file_type::regular) {
    error_ = std::make_error_code(std::errc::is_a_directory);
    state_ = target_not_file;
    return;
  }
  chooseTemporary(binary);
}

// The first free number wins. The file is created exclusively, so a name that another writer
// took after the existence check is skipped rather than overwritten.
void SaveFile::chooseTemporary(bool binary) {
  const path parent = target_.parent_path();
  const std::string mode = binary ? "wbx" : "wx";
  for (int n = 0; n < kTemporaryNames; ++n) {
    const path candidate = parent / (target_.filename() + ".savefile" + std::to_string(n));
    const bool taken = filesystem_->exists(candidate, error_);
    if (error_)
      break;
    if (taken)
      continue;
    file_ = filesystem_->open_file(candidate, mode, creation_mode::owner_only, error_);
    if (file_ != nullptr) {
      temporary_ = candidate;
      state_ = open;
      return;
    }
    if (error_ != std::errc::file_exists)
      break;
    error_.clear();
  }
  state_ = no_temporary;
}

SaveFile::~SaveFile() {
  if (file_ != nullptr)
    dropTemporary();
}

void SaveFile::dropTemporary() {
  std::error_code ignored;
  filesystem_->close_file(file_, ignored);
  filesystem_->remove_file(temporary_, ignored);
}

bool SaveFile::write(const void* data, std::size_t count) {
  if (file_ == nullptr)
    return false;
  std::error_code ec;
  if (filesystem_->write(file_, data, count, ec))
    return true;
  dropTemporary();
  error_ = ec;
  state_ = write_failed;
  return false;
}

bool SaveFile::commit() {
  if (file_ == nullptr)
    return false;
  std::error_code ec;
  // A buffered write that fails shows only at the flush; the target is never replaced then.
  if (!filesystem_->flush_file(file_, ec) || !filesystem_->close_file(file_, ec) ||
      !filesystem_->rename(temporary_, target_, ec)) {
    dropTemporary();
    error_ = ec;
    state_ = commit_failed;
    return false;
  }
  state_ = committed;
  return true;
}

bool SaveFile::abort(std::error_code& ec) {
  if (file_ == nullptr)
    return true;
  if (!filesystem_->close_file(file_, ec)) {
    std::error_code ignored;
    filesystem_->remove_file(temporary_, ignored);
    return false;
  }
  return filesystem_->remove_file(temporary_, ec);
}

}  // namespace varnok::filesystem
