/*
 * Decides which controller methods can become JavaScript wrappers, and turns their table into
 * message values and back. methodsWithUsableNames drops each method for which wrapperNameProblem
 * finds a reason. encodeMethodTable and decodeMethodTable must agree on the order of the fields in
 * an entry. Decoding checks the types of the fields but not the names, so the name filter is a
 * step of its own.
 */
#include "launcher/cef_ui/bridge/BridgeMethod.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/src/logging/LogStatements.h"

namespace ui {
namespace {

// Reserved words of the language and the names strict code may not bind.
constexpr std::string_view kReservedWords[] = {
    "arguments", "await",      "break",     "case",     "catch",   "class",   "const",
    "continue",  "debugger",   "default",   "delete",   "do",      "else",    "enum",
    "eval",      "export",     "extends",   "false",    "finally", "for",     "function",
    "if",        "implements", "import",    "in",       "instanceof", "interface", "let",
    "new",       "null",       "package",   "private",  "protected", "public", "return",
    "static",    "super",      "switch",    "this",     "throw",   "true",    "try",
    "typeof",    "var",        "void",      "while",    "with",    "yield"};

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// ASCII identifiers only: every controller name is one, and nothing else needs to be.
bool isPlainIdentifier(std::string_view name) {
  // Emptiness is tested first because front() needs at least one character.
  if (name.empty() || !isIdentifierStart(name.front()))
    return false;
  // Digits are allowed here but not by the test above: "a1" passes and "1a" does not.
  const bool allValid = std::all_of(name.begin(), name.end(), [](char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
  });
  // The comparison is exact and minds case, so "delete" is refused while "Delete" passes.
  return allValid && std::find(std::begin(kReservedWords), std::end(kReservedWords), name) ==
                         std::end(kReservedWords);
}

}  // namespace

std::string wrapperNameProblem(const BridgeMethod& method) {
  if (!isPlainIdentifier(method.name))
    return "the name is no JavaScript identifier";
  // The views point into method.parameters, which outlives this set.
  std::set<std::string_view> seen;
  for (const std::string& parameter : method.parameters) {
    if (!isPlainIdentifier(parameter))
      return "the parameter '" + parameter + "' is no JavaScript identifier";
    // The insertion both records the name and detects a repeat: for the parameters a, b, a the
    // third insertion reports false and the method is refused.
    if (parameter == method.name || parameter == "params" || !seen.insert(parameter).second)
      return "the parameter '" + parameter + "' clashes with another name of the wrapper";
  }
  return {};
}

std::vector<BridgeMethod> methodsWithUsableNames(std::vector<BridgeMethod> methods) {
  // Works on the caller's by-value copy and keeps the remaining methods in their order.
  std::erase_if(methods, [](const BridgeMethod& method) {
    const std::string problem = wrapperNameProblem(method);
    if (!problem.empty()) {
      QUILL_LOG(Error) << "The method '" << method.name
                       << "' is left out of the page's bridge: " << problem;
    }
    return !problem.empty();
  });
  return methods;
}

browser::Value encodeMethodTable(const std::vector<BridgeMethod>& methods) {
  browser::ListValue table;
  for (const BridgeMethod& method : methods) {
    // Built field by field: an initializer list of values is copied, and GCC 12 misreads the
    // moves out of it as reads past its end (-Warray-bounds).
    browser::ListValue entry;
    entry.reserve(4);
    entry.emplace_back(method.name);
    entry.emplace_back(method.hasParameters);
    // The names become a nested list, so an entry keeps its fixed number of fields however many
    // parameters there are.
    entry.emplace_back(browser::ListValue(method.parameters.begin(), method.parameters.end()));
    entry.emplace_back(method.live);
    table.emplace_back(std::move(entry));
  }
  return browser::Value(std::move(table));
}

std::vector<BridgeMethod> decodeMethodTable(const browser::Value& value) {
  std::vector<BridgeMethod> methods;
  for (const browser::Value& entry : value.get<browser::ListValue>()) {
    const auto fields = entry.get<browser::ListValue>();
    // The size is tested before the indexes are used. Three fields are accepted because the live
    // flag may be absent; the member's default then stands.
    if (fields.size() < 3 || fields.size() > 4 || !fields[0].is<std::string>() ||
        !fields[1].is<bool>() || !fields[2].is<browser::ListValue>() ||
        (fields.size() == 4 && !fields[3].is<bool>())) {
      continue;
    }
    BridgeMethod method{fields[0].get<std::string>(), fields[1].get<bool>(), {}};
    if (fields.size() == 4) method.live = fields[3].get<bool>();
    for (const browser::Value& name : fields[2].get<browser::ListValue>()) {
      // An item that is not text is passed over, while the method itself stays in the table.
      if (name.is<std::string>()) method.parameters.push_back(name.get<std::string>());
    }
    methods.push_back(std::move(method));
  }
  return methods;
}

}  // namespace ui
