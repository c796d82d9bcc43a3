#include "common/src/reflection/Registration.h"

#include <cxxabi.h>

#include <cstdlib>

namespace reflection::detail {

std::string unqualifiedTypeName(const char* runtimeName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(runtimeName, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : runtimeName;
  std::free(demangled);
  static constexpr std::string_view kStructWord = "struct ";
  for (auto found = name.find(kStructWord); found != std::string::npos;
       found = name.find(kStructWord, found))
    name.erase(found, kStructWord.size());
  const auto lastColon = name.rfind(':');
  if (lastColon != std::string::npos)
    name.erase(0, lastColon + 1);
  return name;
}

}  // namespace reflection::detail
