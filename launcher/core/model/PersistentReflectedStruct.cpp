/*
 * Holds the default versioning behaviour of persisted records, the writer that adds "version" to a
 * record's JSON, and the reader that gets it back from a document.
 */
#include "launcher/core/model/PersistentReflectedStruct.h"

#include <limits>

#include <json/writer.h>

#include "common/src/reflection/JsonStreamWrite.h"

namespace model {

bool PersistentReflectedStruct::upgrade(Json::Value&, int32_t) { return true; }

int32_t PersistentReflectedStruct::currentVersion() const { return 0; }

void writeVersionedJson(std::ostream& out, const PersistentReflectedStruct& record) {
  const PersistentReflectedStruct::ReflectedView view = record.reflectedView();
  // With a type description the text is streamed directly, without building a Json::Value tree
  // first.
  if (view.type != nullptr) {
    reflection::writeJsonWithMember(out, *view.type, view.object, "version",
                                    record.currentVersion());
    return;
  }
  Json::Value document = record.toJson();
  document["version"] = record.currentVersion();
  Json::StyledStreamWriter("  ").write(out, document);
}

std::optional<int32_t> readDataVersion(const Json::Value& document) {
  if (!document.isObject()) return 0;
  const Json::Value* version = document.find("version", "version" + 7);
  // A missing version means 0, the oldest format, so upgrades start there; 2.5 or 3000000000 gives
  // no value instead.
  if (version == nullptr || version->isNull()) return 0;
  // isInt() is false for reals with a fraction and for integers beyond the 32-bit range.
  if (!version->isInt()) return std::nullopt;
  return version->asInt();
}

}  // namespace model
