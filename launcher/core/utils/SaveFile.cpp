/*
 * Checks a target path once, then passes writes on to a file_replacement that exists only when the
 * checks succeeded. The later calls depend on that pointer and its is_open(): with no open
 * temporary file, write and commit return false and leave the recorded state and error as they
 * were, so the first cause stays readable.
 */
#include "launcher/core/utils/SaveFile.h"

#include <string>

namespace varnok::filesystem {
SaveFile::SaveFile(base_filesystem& filesystem, path target, bool)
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
  // A missing target is fine, since commit creates it; a folder or other special file is refused
  // before a temporary file is made.
  if (existing.type != file_type::not_found && existing.type != file_type::none &&
      existing.type != file_type::regular) {
    error_ = std::make_error_code(std::errc::is_a_directory);
    state_ = target_not_file;
    return;
  }
  // Comes last so that a failed check leaves no temporary file behind.
  replacement_ =
      std::make_unique<file_replacement>(*filesystem_, target_, creation_mode::owner_only);
  if (!replacement_->is_open()) {
    error_ = replacement_->result().error;
    state_ = no_temporary;
  }
}

SaveFile::~SaveFile() = default;

const path& SaveFile::temporary() const {
  // Static because the result is a reference, which must stay valid when there is no replacement.
  static const path none;
  return replacement_ ? replacement_->temporary() : none;
}

bool SaveFile::write(const void* data, std::size_t count) {
  if (!replacement_ || !replacement_->is_open())
    return false;
  if (replacement_->write(data, count))
    return true;
  error_ = replacement_->result().error;
  state_ = write_failed;
  return false;
}

bool SaveFile::commit() {
  if (!replacement_ || !replacement_->is_open())
    return false;
  const WriteResult result = replacement_->commit();
  if (!result.ok()) {
    error_ = result.error;
    state_ = commit_failed;
    return false;
  }
  state_ = committed;
  return true;
}

bool SaveFile::abort(std::error_code& ec) {
  if (!replacement_ || !replacement_->is_open())
    return true;
  replacement_->abandon();
  ec.clear();
  return true;
}

}  // namespace varnok::filesystem
