#include "common/src/reflection/EnumTypeInfo.h"

#include <cstring>

#include "common/src/text/StringUtils.h"

namespace reflection::detail {

std::string_view enumNameOfText(const char* text) {
  return std::string_view(text, std::strcspn(text, " ="));
}

bool enumNameMatches(std::string_view candidate, std::string_view name) {
  return varnok::text::iequals(candidate, name);
}

}  // namespace reflection::detail
