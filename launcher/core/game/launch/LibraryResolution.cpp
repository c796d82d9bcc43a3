/*
 * Reduces a library list in place to the entries this computer may use, then sets the native
 * classifier of each. Filtering comes first, so classifiers are worked out for the kept libraries
 * only.
 */
#include "launcher/core/game/launch/LibraryResolution.h"

#include <algorithm>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/game/launch/Placeholder.h"
#include "launcher/core/game/launch/RuleEvaluation.h"
#include "launcher/platform/system/PlatformFacts.h"

std::string platformWordSize() {
  // Both "x86_64" and "arm64" contain "64" and give "64".
  return platform::platformFacts().architecture.find("64") != std::string::npos ? "64" : "32";
}

void assignNativeClassifiers(std::vector<model::quillmere_java::LibraryDescriptor>& libraries,
                             const std::string& wordSize) {
  const std::string& system = platform::platformFacts().osName;
  for (auto& library : libraries) {
    const auto native = library.natives.find(system);
    // Overwrites any earlier classifier; with word size "64", "natives-${arch}" becomes
    // "natives-64".
    library.nativeClassifier = native == library.natives.end()
                                   ? std::string()
                                   : replacePlaceholder(native->second, "${arch}", wordSize);
  }
}

void resolveLibraries(std::vector<model::quillmere_java::LibraryDescriptor>& libraries) {
  // Reports a list that arrives empty, not one the rules empty below.
  if (libraries.empty()) {
    QUILL_LOG_REPORT(Error) << "No libraries?!";
    return;
  }
  std::erase_if(libraries, [](const model::quillmere_java::LibraryDescriptor& library) {
    return !evaluateRules(library.rules, {});
  });
  assignNativeClassifiers(libraries, platformWordSize());
}
