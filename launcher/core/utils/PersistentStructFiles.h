#pragma once

#include <json/value.h>

#include <concepts>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/filesystem/path.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/model/PersistentReflectedStruct.h"

// Loading and saving of the records kept as versioned JSON files
// (model::PersistentReflectedStruct).
//
// Loading reads the document's "version" (model::readDataVersion), refuses a version above the
// record's currentVersion ("... but we don't support downgrading."), runs the record's upgrade
// steps one at a time while the version is below it, removes "version" and reads the rest into
// the record; members the document lacks keep the record's values. Reading errors are reported
// with the file name; unknown keys are only warnings.
//
// A file that exists but does not load (unreadable, not JSON, newer, a failed upgrade, bad
// members) is remembered; the next writeJsonFile of the same record type to that file first
// renames it aside (keepAside), so neither a newer file nor a damaged one is ever lost to the
// defaults written over it.
//
// Stateless apart from that process-wide memory; callable from any thread, each record on one
// thread at a time.

namespace model {
namespace detail {
bool loadDocument(PersistentReflectedStruct& record,
                  const reflection::TypeInfo& type,
                  void* object,
                  Json::Value& document);
bool loadFile(PersistentReflectedStruct& record,
              const reflection::TypeInfo& type,
              void* object,
              varnok::filesystem::base_filesystem& filesystem,
              const varnok::filesystem::path& directory);
}  // namespace detail

// Loads `document` into `record`; `document` is changed on the way (upgrades, "version"
// removed). True when it loaded with no error other than unknown keys.
template <std::derived_from<PersistentReflectedStruct> S>
bool loadFromJson(S& record, Json::Value& document) {
  return detail::loadDocument(record, reflection::typeInfo<S>(), &record, document);
}

// Reads directory / record.fileName() (classic JSON reader: comments allowed, a repeated key
// keeps the later value) and loads it. False when it is missing or does not load; the reason is
// logged.
template <std::derived_from<PersistentReflectedStruct> S>
bool loadFromFile(S& record,
                  varnok::filesystem::base_filesystem& filesystem,
                  const varnok::filesystem::path& directory) {
  return detail::loadFile(record, reflection::typeInfo<S>(), &record, filesystem, directory);
}

// The record's JSON form with "version" set to its currentVersion.
Json::Value toVersionedJson(const PersistentReflectedStruct& record);

// Writes toVersionedJson (styled, two-space indentation; model::writeVersionedJson, the same
// bytes straight from the record's type description) to directory / record.fileName(),
// replacing the file in one step; a subdirectory named in the file name must exist. False when
// the file could not be written (logged).
bool writeJsonFile(const PersistentReflectedStruct& record,
                   varnok::filesystem::base_filesystem& filesystem,
                   const varnok::filesystem::path& directory);

}  // namespace model
