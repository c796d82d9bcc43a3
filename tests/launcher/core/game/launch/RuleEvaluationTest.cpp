/*
 * Checks which rule lists allow an entry, under Windows and Linux facts and with or without a
 * feature matcher. Each table row is plain data: the loop first puts the row's platform facts in
 * place, then `run` parses the JSON rules, builds the matcher if the row wants one and compares
 * the verdict. The facts have to be in place before the evaluation, because the rules are judged
 * against them and not against parameters. Two further tests cover how refused patterns are logged
 * and the length limit for patterns.
 */
#include "launcher/core/game/launch/RuleEvaluation.h"
#include "launcher/core/model/quillmere_java/LibraryDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/launcher/core/game/launch/PlatformFactsScope.h"
#include "tests/support/environment/LogCapture.h"
#include "tests/launcher/core/game/launch/ReadRecord.h"

namespace {

using model::quillmere_java::RuleDescriptor;

// Takes the JSON array alone and wraps it in an object, so `[{}]` is read as `{"rules":[{}]}`.
// Text that does not read cleanly fails the test inside readRecord.
std::vector<RuleDescriptor> rules(const std::string& json) {
  // Read as a library's rules, the way version files carry them.
  return readRecord<model::quillmere_java::LibraryDescriptor>("{\"rules\":" + json + "}").rules;
}

struct RuleCase {
  const char* name;
  const char* architecture;
  const char* rules;
  bool withResolution;  // the feature matcher answers has_custom_resolution from this
  // When false, the evaluation gets an empty matcher and withResolution has no effect. The row
  // without a matcher sets withResolution to true and still expects a refusal.
  bool useMatcher;
  bool allowed;
};

// Answers has_custom_resolution from `hasResolution`, and is_demo_user as false; nothing else.
FeatureMatcher resolutionMatcher(bool hasResolution) {
  // `expected` is the value the rule asks for, so the answer says whether the rule's condition
  // holds, not whether the feature is on. With hasResolution false, a rule asking for false holds
  // and one asking for true does not.
  return [hasResolution](const std::string& name, bool expected) {
    if (name == "is_demo_user")
      return !expected;
    return name == "has_custom_resolution" && expected == hasResolution;
  };
}

// The caller must already hold a PlatformFactsScope. The trace adds the row's name to a failure,
// since all rows share the same EXPECT line.
void run(const RuleCase& c) {
  SCOPED_TRACE(c.name);
  FeatureMatcher matcher;
  if (c.useMatcher)
    matcher = resolutionMatcher(c.withResolution);
  EXPECT_EQ(evaluateRules(rules(c.rules), matcher), c.allowed);
}

// The rows pin down the order of rules: the last one whose conditions hold decides. Disallow
// followed by allow windows gives true, while allow windows followed by disallow gives false. An
// empty list allows, but a list in which no rule applies refuses. Patterns may match part of a
// value, so `x86` is found in `x86_64` and `0\.0` inside the version.
TEST(RuleEvaluationTest, WindowsPresetCases) {
  const RuleCase cases[] = {
      {"no rules", "x86_64", "[]", false, false, true},
      {"allow without conditions", "x86_64", "[{}]", false, false, true},
      {"disallow without conditions", "x86_64", R"([{"action":"disallow"}])", false, false, false},
      {"allow, then a disallow for another system", "x86_64",
       R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, false, true},
      {"disallow, then allow windows", "x86_64",
       R"([{"action":"disallow"},{"action":"allow","os":{"name":"windows"}}])", false, false, true},
      {"allow windows, then disallow", "x86_64",
       R"([{"action":"allow","os":{"name":"windows"}},{"action":"disallow"}])", false, false, false},
      {"allow another system only", "x86_64", R"([{"action":"allow","os":{"name":"linux"}}])",
       false, false, false},
      {"name case matters", "x86_64", R"([{"action":"allow","os":{"name":"Windows"}}])", false,
       false, false},
      {"x86 found in x86_64", "x86_64", R"([{"action":"allow","os":{"arch":"x86"}}])", false,
       false, true},
      {"arm64 read as x86_64: arm64 pattern", "arm64", R"([{"action":"allow","os":{"arch":"arm64"}}])",
       false, false, false},
      {"arm64 read as x86_64: x86_64 pattern", "arm64",
       R"([{"action":"allow","os":{"arch":"x86_64"}}])", false, false, true},
      {"anchored version", "x86_64", R"([{"action":"allow","os":{"version":"^10\\."}}])", false,
       false, true},
      {"unanchored version", "x86_64", R"([{"action":"allow","os":{"version":"0\\.0"}}])", false,
       false, true},
      {"version that does not match", "x86_64", R"([{"action":"allow","os":{"version":"^6\\."}}])",
       false, false, false},
      {"feature with a resolution", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, true, true},
      {"feature without a resolution", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, true, false},
      {"feature without a matcher (library, version)", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, false, false},
      {"unknown feature", "x86_64", R"([{"action":"allow","features":{"has_quick_plays_support":true}}])",
       false, true, false},
      {"every feature of the rule holds", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":true,"is_demo_user":false}}])", true,
       true, true},
      {"the first feature holds, the second does not", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":true,"is_demo_user":true}}])", true,
       true, false},
      {"the second feature holds, the first does not", "x86_64",
       R"([{"action":"allow","features":{"has_custom_resolution":false,"is_demo_user":false}}])", true,
       true, false},
  };
  for (const RuleCase& c : cases) {
    // Built anew for each row because the architecture differs, and destroyed at the end of the
    // pass, so the real facts are back before the next row installs its own.
    PlatformFactsScope facts(PlatformFactsScope::windows(c.architecture));
    run(c);
  }
}

TEST(RuleEvaluationTest, LinuxHostCases) {
  const std::string longPattern(300, 'x');
  // The table stores a bare pointer into this string, so it has to be a named local that outlives
  // the loop. A temporary would leave the row pointing at freed memory.
  const std::string longRule = R"([{"action":"allow","os":{"arch":")" + longPattern + R"("}}])";
  const RuleCase cases[] = {
      {"linux matches", "x86_64", R"([{"action":"allow","os":{"name":"linux"}}])", false, false,
       true},
      {"windows does not", "x86_64", R"([{"action":"allow","os":{"name":"windows"}}])", false,
       false, false},
      {"windows-only entry dropped after an allow", "x86_64",
       R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false, false},
      {"arm64 is not rewritten on linux", "arm64", R"([{"action":"allow","os":{"arch":"arm64"}}])",
       false, false, true},
      {"broken pattern matches nothing", "x86_64", R"([{"action":"allow","os":{"arch":"(x86"}}])",
       false, false, false},
      {"broken pattern under a disallow decides nothing", "x86_64",
       R"([{"action":"allow"},{"action":"disallow","os":{"version":"[6"}}])", false, false, true},
      {"300-character pattern matches nothing", "x86_64", longRule.c_str(), false, false, false},
  };
  for (const RuleCase& c : cases) {
    PlatformFactsScope facts(PlatformFactsScope::linux(c.architecture));
    run(c);
  }
}

// The same broken rule is evaluated twice and refused twice, yet the log may hold one message. The
// text `([a-z` has 5 characters, which is the length the message gives. No other test here uses
// this pattern, so the count rests on these two calls.
TEST(RuleEvaluationTest, RefusedPatternIsLoggedOnce) {
  testsupport::LogCapture log;
  PlatformFactsScope facts(PlatformFactsScope::linux());
  const auto broken = rules(R"([{"action":"allow","os":{"arch":"([a-z"}}])");
  EXPECT_FALSE(evaluateRules(broken, {}));
  EXPECT_FALSE(evaluateRules(broken, {}));
  EXPECT_EQ(log.count("Rule pattern of 5 characters matches nothing"), 1u);
}

// The limit is inclusive. One more `a` makes the pattern too long, and it is refused although the
// text grows with it and would otherwise match.
TEST(RuleEvaluationTest, PatternAtTheLengthLimitIsUsed) {
  const std::string pattern(kMaxRulePatternLength, 'a');
  EXPECT_TRUE(matchesPattern(pattern, std::string(kMaxRulePatternLength, 'a')));
  EXPECT_FALSE(matchesPattern(pattern + "a", std::string(kMaxRulePatternLength + 1, 'a')));
}

}  // namespace
