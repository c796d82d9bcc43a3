/*
 * Brings the shorter spellings of an argument entry to the form with a list of values.
 */
#include "launcher/core/model/quillmere_java/ArgumentsDescriptor.h"

#include <utility>

namespace model::quillmere_java {

void ArgumentDescriptor::fromString(ArgumentDescriptor& target, const std::string& text) {
  ArgumentDescriptor entry;
  entry.value.push_back(text);
  target = std::move(entry);
}

void ArgumentDescriptor::wrapSingleValue(Json::Value& entry) {
  if (!entry.isObject()) return;
  // isMember comes first because operator[] on a mutable object would insert a missing key as
  // null.
  if (!entry.isMember("value") || !entry["value"].isString()) return;
  Json::Value& value = entry["value"];
  Json::Value array(Json::arrayValue);
  array.append(std::move(value));
  value = std::move(array);
}

}  // namespace model::quillmere_java
