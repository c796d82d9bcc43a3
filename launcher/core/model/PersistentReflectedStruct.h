#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <json/value.h>

#include "common/src/reflection/ReflectedStruct.h"
#include "common/src/reflection/TypeInfo.h"

namespace model {

// Base of the reflected records that are kept as versioned JSON files in the work directory.
// A file is the record's JSON form plus a "version" member; loading brings an older document up
// to `currentVersion` through `upgrade` steps and refuses newer ones (the load and save steps
// live with the file utilities, which call these operations). No data members.
struct PersistentReflectedStruct : reflection::ReflectedStruct {
  PersistentReflectedStruct() = default;
  PersistentReflectedStruct(const PersistentReflectedStruct&) = default;
  PersistentReflectedStruct(PersistentReflectedStruct&&) = default;
  PersistentReflectedStruct& operator=(const PersistentReflectedStruct&) = default;
  PersistentReflectedStruct& operator=(PersistentReflectedStruct&&) = default;

  // One upgrade step: rewrites `document`, read with `version`, towards the current version and
  // reports success. The loader re-reads the version afterwards and fails when it did not rise.
  virtual bool upgrade(Json::Value& document, int32_t version);
  virtual int32_t currentVersion() const;
  // Relative to the directory the record lives in; may hold "/" for a subdirectory.
  virtual std::string fileName() const = 0;
  // The record's reflected fields as a JSON object, without "version".
  virtual Json::Value toJson() const = 0;

  // The record as its own type description sees it, for writers that work from descriptions;
  // a record that gives none (null type) is written through toJson.
  struct ReflectedView {
    const reflection::TypeInfo* type = nullptr;
    const void* object = nullptr;
  };
  virtual ReflectedView reflectedView() const { return {}; }

  virtual ~PersistentReflectedStruct() = default;
};

// Writes the record's file text: its JSON form plus "version" (its currentVersion), styled with
// two-blank indentation, straight from its type description when it gives one. The bytes are
// those of toJson() with "version" added, written by Json::StyledStreamWriter("  ").
void writeVersionedJson(std::ostream& out, const PersistentReflectedStruct& record);

// The data version of a state-file document: its "version" member, 0 when the document is not
// an object or the member is absent or null. A "version" that is not an integer within the
// signed 32-bit range gives no value, so a loader can refuse the file instead of failing later.
std::optional<int32_t> readDataVersion(const Json::Value& document);

}  // namespace model
