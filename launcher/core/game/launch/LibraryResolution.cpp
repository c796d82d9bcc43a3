#include "launcher/core/game/launch/LibraryResolution.h"

#include <algorithm>
#include <string>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/launch/RuleEvaluation.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace {

std::string replaceAll(std::string text, const std::string& placeholder,
                       const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

void resolveLibraries(const model::quillmere_java::QuillmereJavaConfiguration& profile,
                      std::vector<model::quillmere_java::LibraryDescriptor>& libraries) {
  if (libraries.empty()) {
    QUILL_LOG_REPORT(Error) << "No libraries?!";
    return;
  }
  const platform::PlatformFacts& facts = platform::platformFacts();
  // A profile's own Java is taken to be 32-bit, as the launcher has always done.
  const bool is64 = !profile.javaDir && facts.architecture.find("64") != std::string::npos;
  const std::string wordSize = is64 ? "64" : "32";
  std::erase_if(libraries, [](const model::quillmere_java::LibraryDescriptor& library) {
    return !evaluateRules(library.rules, {});
  });
  for (auto& library : libraries) {
    const auto native = library.natives.find(facts.osName);
    library.nativeClassifier =
        native == library.natives.end() ? std::string() : replaceAll(native->second, "${arch}", wordSize);
  }
}
