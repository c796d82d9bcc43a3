/*
 * Builds an error record step by step: the constructor fixes the code, each setter fills one
 * optional part and returns the same object, and toString renders the parts that are present. Only
 * setFile looks outside the record, asking the given filesystem what is at the path.
 */
#include "launcher/core/model/LaunchError.h"

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/reflection/EnumTypeInfo.h"

namespace model {

LaunchError::LaunchError() : LaunchError(LaunchErrors::CANT_READ_ASSET_INDEX) {}

LaunchError::LaunchError(LaunchErrors code) : error(code) {}

LaunchError& LaunchError::addDetails(const std::string& text) {
  // Empty details are replaced, so no text starts with a blank line: "a" then "b" gives "a\nb".
  if (!details || details->empty()) {
    details = text;
  } else {
    *details += '\n';
    *details += text;
  }
  return *this;
}

LaunchError& LaunchError::addDetails(const std::error_code& code) {
  return addDetails(code.message());
}

LaunchError& LaunchError::setName(const std::string& text) {
  name = text;
  return *this;
}

LaunchError& LaunchError::setUrl(const std::string& text) {
  url = text;
  return *this;
}

LaunchError& LaunchError::setFile(const varnok::filesystem::path& path,
                                  varnok::filesystem::base_filesystem& filesystem) {
  using varnok::filesystem::file_type;
  LaunchErrorFileInfo info;
  info.path = path.string();
  info.filename = path.filename();
  // A failed status query must not hide the error being described, so its code is dropped and the
  // returned type alone decides; status_error counts as Nonexistent.
  std::error_code ignored;
  // The state is a snapshot taken now; later changes at the path do not alter it.
  switch (filesystem.status(path, ignored).type) {
    case file_type::regular:
      info.exists = LaunchErrorFileState::File;
      break;
    case file_type::directory:
      info.exists = LaunchErrorFileState::Directory;
      break;
    case file_type::symlink:
      info.exists = LaunchErrorFileState::Symlink;
      break;
    case file_type::unknown:
      info.exists = LaunchErrorFileState::Unknown;
      break;
    case file_type::not_found:
    case file_type::none:
    case file_type::status_error:
      info.exists = LaunchErrorFileState::Nonexistent;
      break;
  }
  file = std::move(info);
  return *this;
}

LaunchError& LaunchError::addData(const std::string& key, const std::string& value) {
  // The map is created on first use, so a record without data stays distinguishable from one with
  // entries.
  if (!data) data.emplace();
  data->emplace(key, value);
  return *this;
}

std::string LaunchError::toString() const {
  std::string text(reflection::enumName(error));
  const auto line = [&text](const char* label, const std::optional<std::string>& part) {
    if (!part) return;
    text += '\n';
    text += label;
    text += *part;
  };
  line("Details: ", details);
  line("URL: ", url);
  line("Name: ", name);
  // The file's state and the data map are left out of this text.
  if (file) line("File: ", file->path);
  return text;
}

}  // namespace model
