/*
 * Loads versioned JSON records from a directory and saves them back, without letting a save
 * overwrite a file that could not be loaded. Loading parses the text, upgrades the document step
 * by step to the record's current version and then fills the object by reflection. A failed load
 * of an existing file leaves a mark in a process-wide set. The next save of that record type to
 * the same path consumes the mark and renames the old file before writing the new one.
 */
#include "launcher/core/utils/PersistentStructFiles.h"

#include <json/writer.h>

#include <mutex>
#include <set>
#include <sstream>
#include <typeindex>
#include <utility>

#include "common/src/logging/DeserializationErrors.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace model {
namespace {

using varnok::filesystem::base_filesystem;
using varnok::filesystem::path;

// Files that exist but failed to load, per record type, until they are kept aside or load.
class FailedLoads {
 public:
  // The local static is built on first use, safely even when threads race, and links loads and
  // saves that share no other object.
  static FailedLoads& instance() {
    static FailedLoads failed;
    return failed;
  }
  void remember(const PersistentReflectedStruct& record, const path& file) {
    std::lock_guard lock(mutex_);
    // The path is compared as text, so a load and a later save must arrive at the same string for
    // the mark to be found.
    files_.emplace(typeid(record), file.string());
  }
  // True when the file was remembered for this record type; forgets it.
  bool forget(const PersistentReflectedStruct& record, const path& file) {
    std::lock_guard lock(mutex_);
    // Testing and clearing under one lock means that of two concurrent saves only one gets true
    // and moves the file.
    return files_.erase({typeid(record), file.string()}) > 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<std::type_index, std::string>> files_;  // Guarded by mutex_.
};

bool readVersion(const Json::Value& document, const std::string& fileName, int32_t& version) {
  const std::optional<int32_t> read = readDataVersion(document);
  if (!read) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Data version of " << fileName << " is not a 32-bit integer.";
    return false;
  }
  version = *read;
  return true;
}

}  // namespace

namespace detail {

// Works on the caller's document in place: upgrades rewrite it and the version member is taken out
// before the fields are read.
bool loadDocument(PersistentReflectedStruct& record,
                  const reflection::TypeInfo& type,
                  void* object,
                  Json::Value& document) {
  const std::string fileName = record.fileName();
  const int32_t current = record.currentVersion();
  int32_t version = 0;
  if (!readVersion(document, fileName, version))
    return false;
  if (version > current) {
    QUILL_LOG_BREADCRUMB(Error, file)
        << "Data version " << version << " is greater than current version " << current
        << " but we don't support downgrading.";
    return false;
  }
  // Each upgrade must write its new version into the document, which is read back here. With
  // current 3 and a document at 1, a step may go to 2 and then 3, or straight to 3.
  while (version < current) {
    if (!record.upgrade(document, version)) {
      QUILL_LOG_BREADCRUMB(Error, file)
          << "Upgrading " << fileName << " from version " << version << " failed.";
      return false;
    }
    int32_t upgraded = 0;
    if (!readVersion(document, fileName, upgraded))
      return false;
    // Requiring a strictly higher version guarantees that the loop ends; an upgrade that left 1 at
    // 1 would otherwise repeat forever.
    if (upgraded <= version) {
      QUILL_LOG_BREADCRUMB(Error, file) << "Upgrade succeeded but version didn't change. "
                                        << "This is likely a bug in the upgrade process.";
      return false;
    }
    version = upgraded;
  }
  // A document that is not an object has no members to remove; the read reports its shape.
  if (document.isObject())
    document.removeMember("version");
  reflection::JsonErrors errors([&fileName] { return fileName; });
  reflection::fromJson(type, object, document, errors);
  return reportDeserializationErrors(errors, fileName);
}

bool loadFile(PersistentReflectedStruct& record,
              const reflection::TypeInfo& type,
              void* object,
              base_filesystem& filesystem,
              const path& directory) {
  const std::string fileName = record.fileName();
  const path file = directory / fileName;
  bool loaded = false;
  if (const std::optional<std::string> text = readFile(filesystem, file)) {
    Json::Value document;
    std::string errors;
    if (!parseStateJson(*text, document, errors)) {
      QUILL_LOG_BREADCRUMB(Error, file)
          << "Unable to parse contents of " << fileName << " to json.";
    } else {
      loaded = loadDocument(record, type, object, document);
    }
  }
  std::error_code ec;
  // A good load clears the mark of an earlier failure, so the next save replaces the file
  // directly. A missing file also returns false but gets no mark, as there is nothing to preserve.
  if (loaded) {
    FailedLoads::instance().forget(record, file);
  } else if (filesystem.exists(file, ec)) {
    FailedLoads::instance().remember(record, file);
  }
  return loaded;
}

}  // namespace detail

Json::Value toVersionedJson(const PersistentReflectedStruct& record) {
  Json::Value document = record.toJson();
  // Set after toJson, so it replaces any member of that name the record itself produced.
  document["version"] = record.currentVersion();
  return document;
}

bool writeJsonFile(const PersistentReflectedStruct& record,
                   base_filesystem& filesystem,
                   const path& directory) {
  const path file = directory / record.fileName();
  // The mark is taken first and the file checked afterwards: if it has vanished since the failed
  // load, the save simply goes ahead.
  if (FailedLoads::instance().forget(record, file)) {
    std::error_code ec;
    if (filesystem.exists(file, ec)) {
      const path aside = varnok::filesystem::keepAside(filesystem, file, ec);
      if (ec) {
        // Writing now would destroy the only copy of what failed to load.
        QUILL_LOG_BREADCRUMB(Error, file)
            << "Unable to keep " << file
            << " aside before replacing it. Error message: " << ec.message() << ". Not saving.";
        // Put back because forget has already removed it; without it the next save would skip the
        // renaming and overwrite the file.
        FailedLoads::instance().remember(record, file);
        return false;
      }
      QUILL_LOG_BREADCRUMB(Warning, file)
          << "Kept " << file << ", which could not be loaded, as " << aside;
    }
  }
  std::ostringstream text;
  writeVersionedJson(text, record);
  return writeFile(text.str(), filesystem, file);
}

}  // namespace model
