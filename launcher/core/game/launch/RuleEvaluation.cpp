/*
 * Decides from a list of rules whether something applies to this computer and launch.
 * evaluateRules walks the rules from the back and stops at the first one ruleMatches accepts,
 * which hands version and architecture to matchesPattern as regular expressions. A refused pattern
 * counts as no match, so its rule is passed over and an earlier one may decide.
 */
#include "launcher/core/game/launch/RuleEvaluation.h"

#include <mutex>
#include <regex>
#include <set>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "launcher/platform/system/PlatformFacts.h"

namespace {

using model::quillmere_java::RuleAction;
using model::quillmere_java::RuleDescriptor;

// Logs a refused pattern the first time it is seen, so a version file evaluated at every
// launch does not fill the log.
void logRefusedPatternOnce(const std::string& pattern, const char* reason) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The set stops growing at 64 patterns; after that, new ones go unlogged.
    if (logged.size() >= 64 || !logged.insert(pattern).second)
      return;
  }
  QUILL_LOG_BREADCRUMB(Warning, game)
      << "Rule pattern of " << pattern.size() << " characters matches nothing: " << reason;
}

std::string matchedArchitecture(const platform::PlatformFacts& facts) {
  // The Windows build runs x86_64 code on arm64 machines through emulation.
  if (facts.osName == "windows" && facts.architecture == "arm64")
    return "x86_64";
  return facts.architecture;
}

// A condition the rule leaves out holds, so a rule with none matches every computer.
bool ruleMatches(const RuleDescriptor& rule, const FeatureMatcher& features,
                 const platform::PlatformFacts& facts) {
  if (rule.os.name && *rule.os.name != facts.osName)
    return false;
  if (rule.os.version && !matchesPattern(*rule.os.version, facts.osVersion))
    return false;
  if (rule.os.arch && !matchesPattern(*rule.os.arch, matchedArchitecture(facts)))
    return false;
  if (!rule.features.empty()) {
    if (!features)
      return false;
    for (const auto& [name, expected] : rule.features) {
      if (!features(name, expected))
        return false;
    }
  }
  return true;
}

}  // namespace

bool matchesPattern(const std::string& pattern, const std::string& value) {
  if (pattern.size() > kMaxRulePatternLength) {
    logRefusedPatternOnce(pattern, "too long");
    return false;
  }
  try {
    const std::regex expression(pattern, std::regex::ECMAScript);
    // Finds the pattern in any part of the value: "x86" matches "x86_64", "^x86$" does not. The
    // search can throw regex_error too, so it stays inside the try.
    return std::regex_search(value, expression);
  } catch (const std::regex_error& error) {
    logRefusedPatternOnce(pattern, error.what());
    return false;
  }
}

bool evaluateRules(const std::vector<RuleDescriptor>& rules, FeatureMatcher features) {
  if (rules.empty())
    return true;
  const platform::PlatformFacts& facts = platform::platformFacts();
  // With "allow" for all followed by "disallow" for "windows", Windows stops at the second rule
  // and gets false, while Linux falls back to the first and gets true.
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    if (ruleMatches(*rule, features, facts))
      return rule->action == RuleAction::Allow;
  }
  return false;
}
