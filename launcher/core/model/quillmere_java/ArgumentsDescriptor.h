#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/quillmere_java/RuleDescriptor.h"

namespace model::quillmere_java {

// One argument entry. A file may give it as a plain string (an entry with no rules and that one
// value), as an object whose "value" is a string, or as an object whose "value" is an array.
struct ArgumentDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ArgumentDescriptor);

  // Reads the plain-string form: no rules, `text` as the one value.
  static void fromString(ArgumentDescriptor& target, const std::string& text);
  // Pre-read step for entry objects: a "value" that is one string becomes an array holding it.
  // Other values pass unchanged.
  static void wrapSingleValue(Json::Value& entry);

  std::vector<RuleDescriptor> rules;  // empty: always applies
  QUILL_FIELD(rules);
  std::vector<std::string> value;     // argument templates, in order
  QUILL_FIELD(value);
};

// The argument templates of newer version files.
struct ArgumentsDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(ArgumentsDescriptor);

  std::vector<ArgumentDescriptor> game;
  QUILL_FIELD(game);
  std::vector<ArgumentDescriptor> jvm;
  QUILL_FIELD(jvm);
};

}  // namespace model::quillmere_java
