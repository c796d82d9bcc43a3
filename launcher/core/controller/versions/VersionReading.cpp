/*
 * Turns JSON text into a filled manifest or version record, or into nothing when an error other
 * than an unknown key occurs. Both public readers share one template, which parses, converts,
 * checks the ids and only then judges the outcome. Every step adds to the same error collector, so
 * one call can report several problems. The record type selects the checkIds overload, which
 * decides what counts as an id.
 */
#include "launcher/core/controller/versions/VersionReading.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonReadErrors.h"
#include "launcher/core/game/launch/PathComponent.h"

namespace controller::quillmere_java {
namespace {

using model::quillmere_java::GameVersionManifestFile;
using model::quillmere_java::ToplevelManifestFile;

// Records the error of an id at `segment` below the root unless the id is safe.
void checkId(reflection::JsonErrors& errors, std::string segment, const std::string& id) {
  if (isSafePathComponent(id))
    return;
  // The closure owns its copy of the segment, so the node does not depend on the caller's
  // temporary string.
  reflection::JsonPathNode node([segment = std::move(segment)] { return segment; }, errors);
  node.error(kUnsafeIdMessage);
}

void checkIds(reflection::JsonErrors& errors, const ToplevelManifestFile& manifest) {
  // Entries are named by index, so a bad id in the third one is reported under ".versions[2].id".
  for (std::size_t i = 0; i < manifest.versions.size(); ++i)
    checkId(errors, ".versions[" + std::to_string(i) + "].id", manifest.versions[i].id);
  for (const auto& [type, id] : manifest.latest)
    checkId(errors, ".latest[" + type + "]", id);
}

void checkIds(reflection::JsonErrors& errors, const GameVersionManifestFile& file) {
  checkId(errors, ".id", file.id);
  // An absent id is skipped, but one that is present and empty still goes through the check.
  const auto optional = [&](const char* segment, const std::optional<std::string>& id) {
    if (id)
      checkId(errors, segment, *id);
  };
  optional(".inheritsFrom", file.inheritsFrom);
  optional(".jar", file.jar);
  optional(".assets", file.assets);
  if (file.assetIndex)
    checkId(errors, ".assetIndex.id", file.assetIndex->id);
  if (file.javaVersion)
    checkId(errors, ".javaVersion.component", file.javaVersion->component);
  if (file.logging) {
    for (const auto& [side, logging] : *file.logging) {
      if (logging.file)
        checkId(errors, ".logging[" + side + "].file.id", logging.file->id);
    }
  }
}

// Logs every error; true when none but unknown keys.
bool applyReadingPolicy(const reflection::JsonErrors& errors, UnknownKeyLevel unknownKeys) {
  bool usable = true;
  for (const auto& [key, message] : errors.errors()) {
    // The message is what separates a tolerated error from a fatal one, so unknown keys must be
    // reported with exactly this constant.
    if (message == reflection::jsonReadError::unknownKey) {
      if (unknownKeys == UnknownKeyLevel::Warning)
        QUILL_LOG(Warning) << key << ": " << message;
      else
        QUILL_LOG(Debug) << key << ": " << message;
      continue;
    }
    QUILL_LOG_BREADCRUMB(Error, parsing) << key << ": " << message;
    // No early return here: with two bad ids and one unknown key, all three are logged before the
    // result is false.
    usable = false;
  }
  return usable;
}

template <class Record>
std::optional<Record> read(const std::string& text, const std::string& context,
                           UnknownKeyLevel unknownKeys) {
  // The lambda refers to the caller's context string, which outlives this local collector.
  reflection::JsonErrors errors([&] { return context; });
  Record record;
  Json::Value json = reflection::parseJson(text.data(), text.size(), errors);
  // The ids of a text that is not JSON say nothing worth logging.
  if (!errors.hasErrors()) {
    reflection::fromJson(record, json, errors);
    // Runs even if the conversion recorded errors, so unsafe ids are logged alongside them.
    checkIds(errors, record);
  }
  if (!applyReadingPolicy(errors, unknownKeys))
    return std::nullopt;
  return record;
}

}  // namespace

std::optional<ToplevelManifestFile> readVersionManifest(const std::string& text,
                                                        const std::string& context) {
  return read<ToplevelManifestFile>(text, context, UnknownKeyLevel::Warning);
}

std::optional<GameVersionManifestFile> readVersionFile(const std::string& text,
                                                       const std::string& context,
                                                       UnknownKeyLevel unknownKeys) {
  return read<GameVersionManifestFile>(text, context, unknownKeys);
}

}  // namespace controller::quillmere_java
