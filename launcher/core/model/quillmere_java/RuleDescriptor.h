#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedEnum.h"

namespace model::quillmere_java {

QUILL_ENUM(RuleAction, Allow, Disallow);

// Operating-system condition of a rule; every part optional.
struct OSRuleDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(OSRuleDescriptor);

  std::optional<std::string> name;
  QUILL_FIELD(name);
  std::optional<std::string> version;  // pattern searched in the system version
  QUILL_FIELD(version);
  std::optional<std::string> arch;     // pattern searched in the architecture name
  QUILL_FIELD(arch);
};

// One rule of a version file: what it decides when its conditions match.
struct RuleDescriptor : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(RuleDescriptor);

  RuleAction action = RuleAction::Allow;
  QUILL_FIELD(action);
  OSRuleDescriptor os;
  QUILL_FIELD(os);
  std::map<std::string, bool> features;  // required values of named launcher features
  QUILL_FIELD(features);
};

}  // namespace model::quillmere_java
