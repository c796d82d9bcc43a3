/*
 * Pins down the script text generated for the page, since the page's bridge depends on it
 * character by character. A method table is turned into wrappers between a fixed prologue and
 * epilogue, and bindNatives then makes the result a function that takes its natives as an
 * argument. Further tests cover sending the table as a value and dropping names that would break
 * the script. Only the last test evaluates the source.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "launcher/cef_ui/bridge/ExtensionSource.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"
#include "tests/support/environment/LogCapture.h"

namespace {

using ui::BridgeMethod;
using ui::ExtensionSource;

// The two callbacks each wrapper hands to its native. The first parses the JSON result, or
// resolves without a value when the text is empty; the second rejects with the bridge's Error. The
// blank after "resolve();" belongs to the expected text.
constexpr char kCallback[] =
    "\nfunction(data) {\n    if (data) {\n        resolve(JSON.parse(data));\n    }\n    else {\n"
    "        resolve(); \n    }\n}, \nfunction(errorCode, errorMessage, errorData) {\n"
    "    reject(new RODedurova.Error(errorCode, errorMessage, errorData));\n}\n";

std::string wrapper(const BridgeMethod& method) {
  std::ostringstream out;
  ExtensionSource::buildMethodWrapper(method, "RODedurova", out);
  return out.str();
}

TEST(ExtensionSourceTest, WrappersHaveTheirFixedShape) {
  // sizeof counts the terminating NUL too, hence the minus one.
  EXPECT_EQ(sizeof kCallback - 1, 235u);
  EXPECT_EQ(wrapper({"m", true, {"a", "b"}}),
            "    RODedurova.m = function(a, b) {\n        native function m(resolve, params);\n"
            "        params = {};\n        params.a = a;\n        params.b = b;\n"
            "        return new Promise(function(resolve, reject) {\n            m(" +
                std::string(kCallback) + ", JSON.stringify(params));\n        });\n    }\n");
  // Without parameters there is no params object, and the native receives only the callbacks.
  EXPECT_EQ(wrapper({"n", false, {}}),
            "    RODedurova.n = function() {\n        native function n(resolve);\n"
            "        return new Promise(function(resolve, reject) {\n            n(" +
                std::string(kCallback) + ");\n        });\n    }\n");
}

TEST(ExtensionSourceTest, TheSourceOpensWithThePrologueAndClosesWithTheEpilogue) {
  const std::string source = ExtensionSource::build({{"m", false, {}}});
  const std::string prologue =
      "\nvar RODedurova;\nif (!RODedurova)\n    RODedurova = {};\n(function() {\n        ";
  EXPECT_EQ(prologue.size(), 77u);
  // rfind with start 0 can match only at the beginning, so this checks that the source starts with
  // the prologue.
  EXPECT_EQ(source.rfind(prologue + "RODedurova.DEBUG = false;\n", 0), 0u);
  EXPECT_EQ(source.substr(source.size() - 6), "})();\n");
  EXPECT_NE(source.find(wrapper({"m", false, {}}) + "})();\n"), std::string::npos);
}

TEST(ExtensionSourceTest, MethodsNotLiveYetAreListedForThePage) {
  struct Case {
    std::vector<BridgeMethod> methods;
    std::string listed;  // the list's line, or "" for none
  };
  // The fourth member set to false marks a method as not live. In the second case a and c are
  // listed in table order and b is not; with all methods live the source must not mention the list
  // at all.
  const Case cases[] = {
      {{{"a", false, {}}, {"b", false, {}}}, ""},
      {{{"a", false, {}, false}, {"b", false, {}}, {"c", true, {"x"}, false}},
       "    RODedurova.unavailableMethods = Object.freeze(['a', 'c']);\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionSource::unavailableList(c.methods), c.listed);
    const std::string source = ExtensionSource::build(c.methods);
    EXPECT_EQ(source.find("unavailableMethods") != std::string::npos, !c.listed.empty());
    if (!c.listed.empty()) {
      EXPECT_NE(source.find(c.listed + "})();\n"), std::string::npos);
    }
  }
}

TEST(ExtensionSourceTest, NativeDeclarationsBecomeBindingsToTheNativesArgument) {
  // "native function" is V8 extension syntax, not standard JavaScript, so each declaration becomes
  // a lookup in the argument. The added return hands the bridge to the caller.
  const std::string bound = ExtensionSource::bindNatives(
      "a();\n        native function m(resolve, params);\n b();");
  EXPECT_EQ(bound, "(function(__natives) {\na();\n        var m = __natives.m;\n b();return RODedurova;\n})");
}

TEST(ExtensionSourceTest, TheMethodTableTravelsAsAValue) {
  const std::vector<BridgeMethod> table = {{"m", true, {"a", "b"}}, {"n", false, {}, false}};
  EXPECT_EQ(ui::decodeMethodTable(ui::encodeMethodTable(table)), table);
  // A table without the live flag is all live.
  const auto old = ui::decodeMethodTable(browser::Value(browser::ListValue{browser::ListValue{
      browser::Value("o"), browser::Value(false), browser::Value(browser::ListValue{})}}));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(old[0].live);
  // A row that is not a list is skipped, leaving an empty table.
  EXPECT_TRUE(ui::decodeMethodTable(browser::Value(browser::ListValue{browser::Value(3)})).empty());
}

class ExtensionSourceNamesTest : public JscFixture {};

// A name that is no identifier would break the syntax of the whole source, and the page would
// have no bridge at all: such a method is left out, with an Error, and the rest still works.
TEST_F(ExtensionSourceNamesTest, AMethodWithAnUnusableNameIsLeftOutOfAWorkingBridge) {
  // Besides names that are no identifiers or are reserved words, some parameters clash. In "t" the
  // binding var t = __natives.t would overwrite the argument t, and in "u" the line params = {}
  // would overwrite the argument params.
  const std::vector<BridgeMethod> bad = {
      {"has space", false, {}},        {"1st", false, {}},          {"delete", false, {}},
      {"m-", false, {}},               {"", false, {}},             {"q", true, {"a b"}},
      {"r", true, {"class"}},          {"s", true, {"x", "x"}},     {"t", true, {"t"}},
      {"u", true, {"params"}},         {"v);alert(1", false, {}},   {"w", true, {"9"}}};
  std::vector<BridgeMethod> table = {{"first", true, {"key", "value"}}};
  table.insert(table.end(), bad.begin(), bad.end());
  // A dollar sign, an underscore and a digit after the first character are all allowed, so this
  // name must survive.
  table.push_back({"$last_1", false, {}});

  testsupport::LogCapture capture;
  const std::vector<BridgeMethod> usable = ui::methodsWithUsableNames(table);
  EXPECT_EQ(usable, (std::vector<BridgeMethod>{table.front(), table.back()}));
  for (const BridgeMethod& method : bad) {
    EXPECT_NE(ui::wrapperNameProblem(method), "") << method.name;
    EXPECT_TRUE(capture.contains("The method '" + method.name + "' is left out")) << method.name;
  }
  // One log line for each rejected method, none for the two that are kept.
  EXPECT_EQ(capture.count("is left out of the page's bridge"), bad.size());

  const std::string source = ExtensionSource::bindNatives(ExtensionSource::build(usable));
  const ui::JsValue bridge = eval(source);  // fails the test on a syntax error
  EXPECT_TRUE(bridge.isFunction());
}

}  // namespace
