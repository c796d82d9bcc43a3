#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/core/model/quillmere_java/RuleDescriptor.h"

// Whether a version, a library or an argument entry applies to this computer and this launch,
// from the rules a version file attaches to it. The computer is described by the process-wide
// platform facts (launcher/platform/system): the real system, or the Windows preset in tests.
// Callable from any thread.

// Answers a rule's "features" condition: the feature's name and the value the rule expects.
using FeatureMatcher = std::function<bool(const std::string& name, bool expected)>;

// True when the thing may be used. No rules: true. Otherwise the last rule that matches decides
// (Allow: true, Disallow: false); when none matches, false. A rule matches when each condition
// it states holds: "os"."name" equals the system's name, "os"."version" and "os"."arch" are
// found in the system's version and architecture, and every feature answers true (without a
// matcher a rule with features never matches). On a Windows system an "arm64" architecture is
// matched as "x86_64".
[[nodiscard]] bool evaluateRules(const std::vector<model::quillmere_java::RuleDescriptor>& rules,
                                 FeatureMatcher features);

// Whether the ECMAScript pattern is found anywhere in `value`. Patterns come from downloaded
// files: one that does not compile, or is longer than kMaxRulePatternLength (the matcher
// recurses with the pattern's size), matches nothing and is logged once per process.
[[nodiscard]] bool matchesPattern(const std::string& pattern, const std::string& value);

inline constexpr std::size_t kMaxRulePatternLength = 256;
