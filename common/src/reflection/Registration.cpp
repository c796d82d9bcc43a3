/*
 * Turns run-time type names into readable ones: in full for the message printed before an abort,
 * and cut to the last component for structName.
 */
#include "common/src/reflection/Registration.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace reflection::detail {

std::string demangledTypeName(const char* runtimeName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(runtimeName, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : runtimeName;
  // The demangler allocates its result with malloc, so it is released here, once copied; free
  // accepts the null that a failure leaves.
  std::free(demangled);
  return name;
}

void failDeclaration(const std::string& typeName, const char* problem) {
  std::fprintf(stderr, "reflection: %s %s\n", typeName.c_str(), problem);
  std::fflush(stderr);
  std::abort();
}

std::string unqualifiedTypeName(const char* runtimeName) {
  std::string name = demangledTypeName(runtimeName);
  static constexpr std::string_view kStructWord = "struct ";
  for (auto found = name.find(kStructWord); found != std::string::npos;
       found = name.find(kStructWord, found))
    name.erase(found, kStructWord.size());
  // For "a::b::Skin" the last colon is at index 5, so six characters go and "Skin" stays.
  const auto lastColon = name.rfind(':');
  if (lastColon != std::string::npos)
    name.erase(0, lastColon + 1);
  return name;
}

}  // namespace reflection::detail
