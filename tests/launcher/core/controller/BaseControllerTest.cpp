/*
 * Checks the registry in which controllers keep their methods: lookup by exact name, the first
 * registration winning, and shared ownership of the records. The lookup cases are rows of a table
 * run through one parameterised test, the rest are plain tests. Null pointers and empty invokers
 * are enough throughout, since no test calls a method.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/controller/BaseController.h"
#include "launcher/core/controller/MethodInfo.h"

namespace controller {
namespace {

// Builds a record outside any registry, so that a test can tell by pointer which of two records
// with the same name was kept.
std::shared_ptr<const MethodInfo> record(const std::string& name, bool runOnWorker) {
  return std::make_shared<const MethodInfo>(name, nullptr, nullptr, MethodInvoker(),
                                            runOnWorker);
}

// `name` becomes part of the test's name, so it must be unique in the table and free of blanks and
// punctuation.
struct LookupCase {
  const char* name;
  std::vector<std::string> registered;  // in order
  std::string lookedUp;
  bool found;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookupCase.
void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << c.name;
}

class MethodRegistryLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(MethodRegistryLookupTest, FindsOnlyTheExactName) {
  BaseController registry;
  for (const std::string& name : GetParam().registered)
    registry.registerMethod(name, nullptr, nullptr, MethodInvoker(), false);
  const auto found = registry.findMethod(GetParam().lookedUp);
  // Checks both directions: a missing name must give null, and a registered one must not.
  ASSERT_EQ(found != nullptr, GetParam().found);
  if (found) {
    EXPECT_EQ(found->name, GetParam().lookedUp);
  }
}

// Apart from "Exact", each row with a registered method is a near miss: other case, a trailing
// blank, a mere prefix.
INSTANTIATE_TEST_SUITE_P(
    Names,
    MethodRegistryLookupTest,
    ::testing::Values(LookupCase{"EmptyRegistry", {}, "downloadConfiguration", false},
                      LookupCase{"EmptyRegistryEmptyName", {}, "", false},
                      LookupCase{"Exact", {"showLog", "getStore"}, "getStore", true},
                      LookupCase{"OtherCase", {"showLog"}, "ShowLog", false},
                      LookupCase{"AllLowerCase", {"getStore"}, "getstore", false},
                      LookupCase{"TrailingBlank", {"getStore"}, "getStore ", false},
                      LookupCase{"Prefix", {"getStore"}, "get", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MethodRegistryTest, EmptyRegistryListsNothing) {
  EXPECT_TRUE(BaseController().getMethods().empty());
}

// The name is offered three times, through both ways of registering. Comparing pointers shows that
// the first record stayed, and with "installProduct" the list has two entries.
TEST(MethodRegistryTest, FirstRegistrationOfANameWinsAndIsListedOnce) {
  BaseController registry;
  const auto first = record("launchProduct", true);
  registry.addMethod("launchProduct", first);
  registry.addMethod("launchProduct", record("launchProduct", false));
  registry.registerMethod("launchProduct", nullptr, nullptr, MethodInvoker(), false);
  registry.registerMethod("installProduct", nullptr, nullptr, MethodInvoker(), false);
  EXPECT_EQ(registry.findMethod("launchProduct"), first);
  const auto methods = registry.getMethods();
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), first), 1);
}

TEST(MethodRegistryTest, RecordsAreSharedAndReleasedWithTheRegistry) {
  std::weak_ptr<const MethodInfo> kept;
  std::shared_ptr<const MethodInfo> held;
  {
    BaseController registry;
    registry.registerMethod("showLog", nullptr, nullptr, MethodInvoker(), false);
    held = registry.findMethod("showLog");
    kept = held;
    // The table holds one reference, each caller one of its own.
    EXPECT_EQ(held.use_count(), 2);
    const auto listed = registry.getMethods();
    // The list holds references too: table, `held` and `listed` make three. The weak pointer does
    // not count.
    EXPECT_EQ(held.use_count(), 3);
  }
  // Registry and list are gone at the end of the block, leaving `held` as the sole owner.
  EXPECT_EQ(held.use_count(), 1);
  held.reset();
  EXPECT_TRUE(kept.expired());
}

}  // namespace
}  // namespace controller
