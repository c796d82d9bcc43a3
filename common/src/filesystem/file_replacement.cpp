#include "common/src/filesystem/file_replacement.h"

namespace varnok::filesystem {

file_replacement::file_replacement(base_filesystem& filesystem,
                                   path target,
                                   creation_mode creation)
    : filesystem_(&filesystem), target_(std::move(target)) {
  if (!target_.has_components()) {
    result_ = {WriteStep::open, std::make_error_code(std::errc::invalid_argument), {}};
    return;
  }
  // Best effort: a directory that cannot be listed still gets its replacement.
  std::error_code ignored;
  filesystem_->remove_abandoned_temporaries(target_, ignored);
  std::error_code ec;
  file_ = filesystem_->create_temporary_file_beside(target_, creation, temporary_, ec);
  if (file_ == nullptr) result_ = {WriteStep::open, ec, {}};
}

file_replacement::~file_replacement() { abandon(); }

void file_replacement::abandon() {
  if (file_ == nullptr) return;
  std::error_code ignored;
  filesystem_->close_file(file_, ignored);
  filesystem_->remove_file(temporary_, ignored);
}

void file_replacement::fail(WriteStep step, std::error_code error) {
  result_.failedStep = step;
  result_.error = error;
  filesystem_->close_file(file_, result_.closeError);
  std::error_code ignored;
  filesystem_->remove_file(temporary_, ignored);
}

bool file_replacement::write(const void* data, std::size_t count) {
  if (file_ == nullptr) return false;
  std::error_code ec;
  if (filesystem_->write(file_, data, count, ec)) return true;
  fail(WriteStep::write, ec);
  return false;
}

WriteResult file_replacement::commit() {
  if (file_ == nullptr) {
    if (result_.ok()) {
      result_ = {WriteStep::open, std::make_error_code(std::errc::bad_file_descriptor), {}};
    }
    return result_;
  }
  std::error_code ec;
  // Buffered data reaches the file only at the flush: a full disk shows here.
  if (!filesystem_->flush_file(file_, ec)) {
    fail(WriteStep::close, ec);
    return result_;
  }
  // Renamed while still open: the open handle marks the temporary file as in use until the
  // new name is in place, so no other writer's clean-up takes it.
  if (!filesystem_->rename(temporary_, target_, ec)) {
    fail(WriteStep::rename, ec);
    return result_;
  }
  // The data is on the disk already; a failing close loses nothing.
  filesystem_->close_file(file_, result_.closeError);
  return result_;
}

WriteResult replace_file(base_filesystem& filesystem,
                         const path& target,
                         std::string_view data,
                         creation_mode creation) {
  file_replacement replacement(filesystem, target, creation);
  replacement.write(data);
  return replacement.commit();
}

}  // namespace varnok::filesystem
