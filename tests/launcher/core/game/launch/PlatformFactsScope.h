/*
 * Swaps the platform facts for a test's own, keeps the replaced ones in the object and hands them
 * back on destruction, so nested scopes have to end in reverse order.
 */
#pragma once

#include <utility>

#include "launcher/platform/system/PlatformFacts.h"

// Puts the given platform facts in place for one test and restores the real ones afterwards.
class PlatformFactsScope {
 public:
  explicit PlatformFactsScope(platform::PlatformFacts facts)
      : saved_(platform::setPlatformFactsForTesting(std::move(facts))) {}
  ~PlatformFactsScope() { platform::setPlatformFactsForTesting(std::move(saved_)); }
  PlatformFactsScope(const PlatformFactsScope&) = delete;
  PlatformFactsScope& operator=(const PlatformFactsScope&) = delete;

  static platform::PlatformFacts windows(const char* architecture = "x86_64") {
    platform::PlatformFacts facts = platform::PlatformFacts::windowsPreset();
    facts.architecture = architecture;
    return facts;
  }
  // Starts from the facts detected on the host, so fields other than these three still depend on
  // the machine running the test.
  static platform::PlatformFacts linux(const char* architecture = "x86_64") {
    platform::PlatformFacts facts = platform::PlatformFacts::detect();
    facts.osName = "linux";
    facts.osVersion = "6.1";
    facts.architecture = architecture;
    return facts;
  }

 private:
  platform::PlatformFacts saved_;
};
