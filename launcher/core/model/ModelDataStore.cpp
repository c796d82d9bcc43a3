/*
 * Supplies the parts of the keyed store that do not depend on its value type: writing JSON text
 * and judging a read.
 */
#include "launcher/core/model/ModelDataStore.h"

#include <json/writer.h>

#include "common/src/logging/LogStatements.h"

namespace model::detail {

std::string storeText(const Json::Value& json) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, json);
}

bool acceptStoreRead(const reflection::JsonErrors& errors) {
  // One error rejects the whole value, and load then returns nothing.
  if (!errors.hasErrors())
    return true;
  for (const auto& [path, message] : errors.errors())
    QUILL_LOG_BREADCRUMB(Error, parsing) << path << ": " << message;
  QUILL_LOG_REPORT(Error) << "Failed to parse json";
  return false;
}

}  // namespace model::detail
