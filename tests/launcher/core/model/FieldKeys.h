#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/StructInfo.h"

namespace model_test {

// The JSON keys of S's own field table, in registration order.
template <class S>
std::vector<std::string> fieldKeys() {
  std::vector<std::string> names;
  for (const auto& field : reflection::structInfo<S>().fields) names.push_back(field.name);
  return names;
}

}  // namespace model_test
