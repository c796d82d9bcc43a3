/*
 * Builds the text of the page's bridge script from fixed fragments and a table of methods, then
 * turns it into a function that can be evaluated. The output of `build` is meant as the input of
 * `bindNatives`, which works by plain text search. The support functions and the generated
 * wrappers must therefore both spell their native declarations exactly as `kNativeDeclaration`
 * does and end them with ");". Nothing is kept between calls except one constant list of names.
 */
#include "launcher/cef_ui/bridge/ExtensionSource.h"

#include <sstream>

namespace ui {

namespace {

// Once `bindNatives` has wrapped the source, this `var` is local to that function, so it starts
// undefined and a new object is made on each call. The inner function opened here is closed by
// `kEpilogue`.
constexpr char kPrologue[] =
    "\nvar RODedurova;\nif (!RODedurova)\n    RODedurova = {};\n(function() {\n        ";
constexpr char kDebug[] = "RODedurova.DEBUG = false;\n";

constexpr char kSupport[] = R"JS(    RODedurova.triggerUpdateEvent = function(name, data) {
        if (RODedurova.DEBUG)
            console.debug(`RODedurova.triggerUpdateEvent: name=${name}, data=${data}`);
        var options = {detail: {id: name}};
        if (data)
            options.detail.payload = data;
        window.dispatchEvent(new CustomEvent(name, options));
    };
    RODedurova.setLogListener = function(id, callback) {
        native function SetLogListener(id, callback);
        return SetLogListener(id, callback);
    };
    RODedurova.removeLogListener = function(id) {
        native function RemoveLogListener(id);
        return RemoveLogListener(id);
    };
    RODedurova.openFileDialog = function(config) {
        native function OpenFileDialog(config);
        return OpenFileDialog(config);
    };
    RODedurova.logEvent = function(event, properties, success, fail) {
        native function LogEvent(event, properties, success, fail);
        return LogEvent(event, properties, success, fail);
    };
    RODedurova.sha1 = function(input) {
        native function SHA1(input);
        return SHA1(input);
    };
    RODedurova.sendTelemetryEvent = function(eventName, eventData = {}) {
        native function PostTelemetryEvent(eventName, eventData);
        if (typeof eventName !== 'string' || typeof eventData !== 'object') {
            console.error("Error: Invalid arguments passed to sendTelemetryEvent. It requires a string and an object.");
            return false;
        }
        return PostTelemetryEvent(eventName, JSON.stringify(eventData));
    };
    RODedurova.Error = class LauncherError extends Error {
        constructor(errorCode, errorMessage, errorData) {
            super(errorMessage);
            this.name = "LauncherError";
            this.errorCode = errorCode;
            this.errorData = errorData;
        }
    };
    RODedurova.rendererReady = function() {
        native function RendererReady();
        return RendererReady();
    };
)JS";

constexpr char kEpilogue[] = "})();\n";

// The two functions go to the native as its first and second arguments. A result arrives as JSON
// text, so "false" and "0" are non-empty strings and still resolve to false and 0; empty or absent
// data resolves with undefined.
constexpr char kCallback[] =
    "\nfunction(data) {\n    if (data) {\n        resolve(JSON.parse(data));\n    }\n    else {\n"
    "        resolve(); \n    }\n}, \nfunction(errorCode, errorMessage, errorData) {\n"
    "    reject(new RODedurova.Error(errorCode, errorMessage, errorData));\n}\n";

constexpr char kNativeDeclaration[] = "native function ";

}  // namespace

// The wrappers are assigned after the support functions, so a table method bearing a support
// function's name would replace it.
std::string ExtensionSource::build(const std::vector<BridgeMethod>& methods) {
  return std::string(kPrologue) + kDebug + kSupport +
         buildJavascriptBindings(methods, kObjectName) + unavailableList(methods) + kEpilogue;
}

// With `a` live and `b` and `c` not, the list holds 'b', 'c'. When all are live the property is
// not defined at all, so a reader must accept undefined.
std::string ExtensionSource::unavailableList(const std::vector<BridgeMethod>& methods) {
  std::string names;
  for (const BridgeMethod& method : methods) {
    // Method names are identifiers (the wrappers above are named after them): no quoting needed.
    if (!method.live) names += (names.empty() ? "'" : ", '") + method.name + "'";
  }
  if (names.empty()) return "";
  return std::string("    ") + kObjectName + ".unavailableMethods = Object.freeze([" + names +
         "]);\n";
}

std::string ExtensionSource::buildJavascriptBindings(const std::vector<BridgeMethod>& methods,
                                                     const std::string& objectName) {
  std::ostringstream out;
  for (const BridgeMethod& method : methods) buildMethodWrapper(method, objectName, out);
  return out.str();
}

// For a method `m` with parameters `a` and `b`, the wrapper takes (a, b), gathers them into one
// object and calls the native with resolve, reject and the object's JSON text. `hasParameters`
// with an empty list still sends "{}"; without it the native gets just the two functions.
void ExtensionSource::buildMethodWrapper(const BridgeMethod& method,
                                         const std::string& objectName, std::ostream& out) {
  std::string list;
  std::string assignments;
  if (method.hasParameters) {
    assignments = "        params = {};\n";
    for (const std::string& p : method.parameters) {
      list += (list.empty() ? "" : ", ") + p;
      assignments += "        params." + p + " = " + p + ";\n";
    }
  }
  const std::string& name = method.name;
  out << "    " << objectName << "." << name << " = function(" << list << ") {\n"
      << "        native function " << name << "(resolve"
      << (method.hasParameters ? ", params" : "") << ");\n"
      << assignments << "        return new Promise(function(resolve, reject) {\n"
      << "            " << name << "(" << kCallback
      << (method.hasParameters ? ", JSON.stringify(params)" : "") << ");\n"
      << "        });\n"
      << "    }\n";
}

// Copies the source piece by piece: "native function SHA1(input);" becomes "var SHA1 =
// __natives.SHA1;". The declared parameter list is dropped, so it has no effect on what is passed.
std::string ExtensionSource::bindNatives(const std::string& source) {
  std::string out = "(function(__natives) {\n";
  std::size_t at = 0;
  while (true) {
    const std::size_t found = source.find(kNativeDeclaration, at);
    const std::size_t end =
        found == std::string::npos ? found : source.find(");", found);
    // The first ");" ends a declaration; when no complete one is left, the remaining text is
    // copied as it is.
    if (end == std::string::npos) break;
    const std::size_t nameStart = found + sizeof(kNativeDeclaration) - 1;
    const std::string name = source.substr(nameStart, source.find('(', nameStart) - nameStart);
    out.append(source, at, found - at);
    out += "var " + name + " = __natives." + name + ";";
    at = end + 2;
  }
  out.append(source, at, std::string::npos);
  // The result is a parenthesised function that has not been called: the caller evaluates it, then
  // calls it with the natives object to get the bridge.
  out += "return RODedurova;\n})";
  return out;
}

// Must be kept in step with the declarations in `kSupport`, since nothing here derives one from
// the other.
const std::vector<std::string>& ExtensionSource::supportNatives() {
  static const std::vector<std::string> names = {
      "SetLogListener", "RemoveLogListener", "OpenFileDialog", "LogEvent",
      "SHA1",           "PostTelemetryEvent", "RendererReady"};
  return names;
}

}  // namespace ui
