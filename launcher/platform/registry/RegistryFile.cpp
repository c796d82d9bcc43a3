/*
 * Keeps registry keys in a JSON file and loads the whole document anew for each call. Reads take
 * no lock: they load, look up and discard. Writes go through change(), which holds one
 * process-wide mutex while it loads the document, edits it in memory and replaces the file. The
 * public methods check the root index before loading, so the Document methods do not check it
 * again.
 */
#include "launcher/platform/registry/RegistryFile.h"

#include <json/json.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "common/src/build/Constants.h"
#include "common/src/filesystem/file_replacement.h"
#include "common/src/filesystem/posix_filesystem.h"
#include "common/src/text/StringUtils.h"
#include "launcher/platform/system/UserDirectories.h"

namespace platform {

namespace fs = varnok::filesystem;

namespace {

std::mutex writeMutex;  // serialises the read-change-write of every RegistryFile

// Returns a view into the caller's string, which must outlive the result. `\A\B\` becomes `A\B`; a
// path of backslashes alone becomes empty, which stands for the root.
std::string_view trimSeparators(std::string_view path) {
  while (path.starts_with('\\'))
    path.remove_prefix(1);
  while (path.ends_with('\\'))
    path.remove_suffix(1);
  return path;
}

// True when `stored` is `key` or a key below it.
bool isAtOrBelow(std::string_view stored, std::string_view key) {
  // Only `stored` is trimmed here; `key` must arrive trimmed, as the Document methods see to.
  stored = trimSeparators(stored);
  if (key.empty())
    return true;
  if (stored.size() < key.size() || !varnok::text::iequals(stored.substr(0, key.size()), key)) {
    return false;
  }
  // The size test comes first and keeps the index in range. For key `A\B`, stored `A\B\C` has a
  // backslash at index 3 and matches, while `A\BC` has a `C` there and does not.
  return stored.size() == key.size() || stored[key.size()] == '\\';
}

std::string utcTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

// The parsed file: roots by index text, keys by path, values by name.
class RegistryFile::Document {
 public:
  enum class State { ok, missing, corrupt, unreadable };

  // Reports the outcome through state() instead of failing. In every state but ok the root is an
  // empty object, so lookups and edits can run on the result without a further check.
  static Document load(fs::base_filesystem& filesystem, const fs::path& file) {
    Document document;
    std::error_code ec;
    const fs::file_status status = filesystem.status(file, ec);
    if (status.type == fs::file_type::not_found) {
      document.state_ = State::missing;
      return document;
    }
    std::string text;
    // When status() failed for a reason other than a missing file, the open is skipped and `ec`
    // carries that reason to the unreadable branch below.
    fs::file_handle handle = ec ? nullptr : filesystem.open_file(file, "rb", ec);
    const std::size_t size = handle != nullptr ? filesystem.file_size_of_open(handle, ec) : 0;
    const bool read = handle != nullptr && !ec && filesystem.read(handle, text, size, ec);
    // Closing has its own error code, so that it cannot overwrite the reason a read failed.
    std::error_code closeError;
    filesystem.close_file(handle, closeError);
    if (!read) {
      document.state_ = State::unreadable;
      // change() returns this code to its caller, so a read that failed without setting one must
      // still yield an error; an empty code would look like success.
      document.error_ = ec ? ec : std::make_error_code(std::errc::io_error);
      return document;
    }
    varnok::text::dropByteOrderMark(text);
    document.state_ = document.parse(text) ? State::ok : State::corrupt;
    // A rejected text may still have left content in root_, for instance valid JSON of the wrong
    // shape. Edits must start from an empty object instead.
    if (document.state_ == State::corrupt)
      document.root_ = Json::Value(Json::objectValue);
    return document;
  }

  State state() const { return state_; }
  // Why an unreadable file could not be read.
  std::error_code error() const { return error_; }

  // A key that is only the parent of a stored one exists without values: with `A\B` stored, `A`
  // gives an empty map and `X` gives nothing. Stored paths that differ only in case or outer
  // backslashes count as one key, and each contributes its values.
  std::optional<RegistryValues> key(std::uint32_t root, std::string_view subKey) const {
    subKey = trimSeparators(subKey);
    // On a const Json::Value a missing member reads as null, which iterates as empty, so an unused
    // root needs no special case and is not added to the document.
    const Json::Value& keys = root_[std::to_string(root)];
    RegistryValues values;
    bool found = subKey.empty();
    for (auto stored = keys.begin(); stored != keys.end(); ++stored) {
      const std::string path = stored.name();
      if (!isAtOrBelow(path, subKey))
        continue;
      found = true;
      // The prefix has already matched, so equal length means the same key.
      if (trimSeparators(path).size() != subKey.size())
        continue;  // a key below it
      for (auto value = stored->begin(); value != stored->end(); ++value) {
        if (value->isString())
          values.emplace(value.name(), value->asString());
      }
    }
    return found ? std::optional<RegistryValues>(std::move(values)) : std::nullopt;
  }

  std::vector<std::string> subKeys(std::uint32_t root, std::string_view subKey) const {
    subKey = trimSeparators(subKey);
    const Json::Value& keys = root_[std::to_string(root)];
    // A set, because several stored paths can share the same direct child, as `A\B\C` and `A\B\D`
    // do below `A`.
    std::set<std::string, RegistryNameLess> names;
    for (auto stored = keys.begin(); stored != keys.end(); ++stored) {
      const std::string path = stored.name();
      const std::string_view trimmed = trimSeparators(path);
      if (!isAtOrBelow(trimmed, subKey) || trimmed.size() == subKey.size())
        continue;
      // For key `A` and stored `A\B\C`, dropping two characters leaves `B\C`, and the cut at the
      // next backslash leaves `B`. The child is listed even if it is not stored itself. Without a
      // further backslash, find() gives npos and the whole rest is kept.
      std::string_view below = trimmed.substr(subKey.empty() ? 0 : subKey.size() + 1);
      below = below.substr(0, below.find('\\'));
      // A doubled backslash after the key, as in `A\\B`, gives an empty name, which is left out.
      if (!below.empty())
        names.emplace(below);
    }
    return {names.begin(), names.end()};
  }

  void setValue(std::uint32_t root,
                std::string_view subKey,
                std::string_view name,
                std::string data) {
    Json::Value& keys = root_[std::to_string(root)];
    // The non-const operator[] creates whatever is missing, so new roots, keys and values need no
    // step of their own. Setting a value under `a\b` while `A\B` is stored changes `A\B` and adds
    // no second key.
    Json::Value& values = keys[storedName(keys, trimSeparators(subKey), trimSeparators)];
    values[storedName(values, name, [](std::string_view member) { return member; })] =
        std::move(data);
  }

  void removeKey(std::uint32_t root, std::string_view subKey) {
    Json::Value& keys = root_[std::to_string(root)];
    subKey = trimSeparators(subKey);
    // getMemberNames() returns a separate list, so removing members does not disturb the loop. An
    // empty `subKey` matches every path and empties the root.
    for (const std::string& path : keys.getMemberNames()) {
      if (isAtOrBelow(path, subKey))
        keys.removeMember(path);
    }
  }

  std::string text() const {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root_) + "\n";
  }

 private:
  // A registry file is an object of roots, each an object of keys, each an object of values.
  bool parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, duplicate keys and text after the document, so a file with any
    // of these counts as corrupt.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root_, &errors) ||
        !root_.isObject()) {
      return false;
    }
    // The other methods iterate roots and keys as objects and rely on this check. Single values
    // are not checked: key() skips those that are not strings, so one odd value does not make the
    // whole file corrupt.
    for (const Json::Value& keys : root_) {
      if (!keys.isObject())
        return false;
      for (const Json::Value& values : keys) {
        if (!values.isObject())
          return false;
      }
    }
    return true;
  }

  // The member of `object` that `name` means, in the spelling it was first stored with;
  // `normal` gives the form in which member names compare.
  static std::string storedName(const Json::Value& object,
                                std::string_view name,
                                std::string_view (*normal)(std::string_view)) {
    // A root or key that operator[] has just created is still null and has no members, so the
    // caller's spelling becomes the stored one.
    if (object.isObject()) {
      for (const std::string& member : object.getMemberNames()) {
        if (varnok::text::iequals(normal(member), name))
          return member;
      }
    }
    return std::string(name);
  }

  State state_ = State::missing;
  std::error_code error_;
  Json::Value root_{Json::objectValue};
};

RegistryFile::RegistryFile(fs::base_filesystem& filesystem, fs::path file)
    : filesystem_(filesystem), file_(std::move(file)) {}

fs::path RegistryFile::defaultPath() {
  const std::string config = configHomeDirectory();
  if (config.empty())
    return {};
  return fs::path::from_native_string(config) / "quillmere-launcher" / "registry.json";
}

namespace {

// The current user's registry file, found again at every read (the environment may change).
class UserRegistry : public RegistryReader {
 public:
  std::optional<RegistryValues> readKey(std::uint32_t root,
                                        std::string_view subKey) const override {
    const fs::path file = RegistryFile::defaultPath();
    if (file.empty())
      return std::nullopt;
    return RegistryFile(filesystem_, file).readKey(root, subKey);
  }

 private:
  // Mutable because readKey() is const while RegistryFile takes a non-const reference.
  mutable fs::posix_filesystem filesystem_;
};

}  // namespace

std::shared_ptr<const RegistryReader> RegistryFile::userRegistry() {
  return std::make_shared<UserRegistry>();
}

std::optional<RegistryValues> RegistryFile::readKey(std::uint32_t root,
                                                    std::string_view subKey) const {
  if (root >= registryRootKeys.size())
    return std::nullopt;
  return Document::load(filesystem_, file_).key(root, subKey);
}

std::vector<std::string> RegistryFile::subKeys(std::uint32_t root,
                                               std::string_view subKey) const {
  if (root >= registryRootKeys.size())
    return {};
  return Document::load(filesystem_, file_).subKeys(root, subKey);
}

std::error_code RegistryFile::setString(std::uint32_t root,
                                        std::string_view subKey,
                                        std::string_view name,
                                        std::string_view text) {
  if (root >= registryRootKeys.size())
    return std::make_error_code(std::errc::invalid_argument);
  std::string data(text);
  // The terminator is part of the stored data: "abc" is kept as four characters and reads back as
  // four.
  data.push_back('\0');
  return change([&](Document& document) { document.setValue(root, subKey, name, data); });
}

std::error_code RegistryFile::removeKey(std::uint32_t root, std::string_view subKey) {
  if (root >= registryRootKeys.size())
    return std::make_error_code(std::errc::invalid_argument);
  return change([&](Document& document) { document.removeKey(root, subKey); });
}

// The lock spans load, edit and replacement; otherwise two writers could start from the same
// contents and the later one would undo the earlier edit. An unreadable file ends the change,
// since writing would replace contents that could not be examined.
std::error_code RegistryFile::change(const std::function<void(Document&)>& edit) {
  std::lock_guard lock(writeMutex);
  std::error_code ec;
  Document document = Document::load(filesystem_, file_);
  switch (document.state()) {
    case Document::State::unreadable:
      return document.error();
    case Document::State::corrupt: {
      // Keep what could not be read: the user may want it back.
      fs::path aside = file_.parent_path() / (file_.filename() + ".corrupt-" + utcTimeStamp());
      // The rename must succeed before anything is written; if it fails, the change is given up
      // and the corrupt file stays where it is.
      if (!filesystem_.rename(file_, aside, ec))
        return ec;
      break;
    }
    case Document::State::missing:
      if (!filesystem_.create_directories(file_.parent_path(), ec))
        return ec;
      break;
    case Document::State::ok:
      break;
  }
  // For a missing or corrupt file the document is empty here, so the new file holds only what this
  // edit adds.
  edit(document);
  const std::string text = document.text();

  return fs::replace_file(filesystem_, file_, text, fs::creation_mode::standard).error;
}

}  // namespace platform
