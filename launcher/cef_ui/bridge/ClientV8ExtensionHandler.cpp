/*
 * Runs the page's end of the bridge to the UI process. The functions from makeNatives all lead to
 * callNative, which passes the call to Execute; that starts a controller method through runMethod
 * or handles a support native, and requests leave through the sender of the calling context.
 * Answers come back as messages, whose handlers find the page's functions by call, browser or
 * listener id and call them. A context must be added before its calls can be served, and releasing
 * it drops what was kept for it.
 */
#include "launcher/cef_ui/bridge/ClientV8ExtensionHandler.h"

#include <glib.h>
#include <json/json.h>

#include <memory>
#include <variant>

#include "common/src/filesystem/path.h"
#include "common/src/hash/SHA1.h"
#include "launcher/cef_ui/bridge/ExtensionSource.h"

namespace ui {

namespace {

constexpr char kInvalidConfig[] = "Invalid config provided to openFileDialog(); ";
constexpr char kInvalidTelemetry[] =
    "Invalid arguments passed to PostTelemetryEvent. It requires two strings.";

// The data of one native function. The JavaScript function owns it and deletes it through its
// destroy callback; the handler is only pointed to and must outlive these functions.
struct NativeBinding {
  ClientV8ExtensionHandler* handler;
  std::string name;
};

// `value` as JSON when it holds only text, whole numbers, booleans, nulls and lists of them
// (what a log window sends): such values reach the page through one parse instead of one engine
// call per field. False for anything else.
bool plainJson(const browser::Value& value, Json::Value& out) {
  const auto& v = value.storage();
  if (std::holds_alternative<std::monostate>(v)) {
    out = Json::Value();
  } else if (const bool* b = std::get_if<bool>(&v)) {
    out = *b;
  } else if (const int* i = std::get_if<int>(&v)) {
    out = *i;
  } else if (const std::string* text = std::get_if<std::string>(&v)) {
    out = *text;
  } else if (const auto* list = std::get_if<browser::ListValue>(&v)) {
    out = Json::Value(Json::arrayValue);
    for (const browser::Value& item : *list) {
      // append returns the new element, which the recursion fills in place. After a failure `out`
      // is left partly built and must be discarded.
      if (!plainJson(item, out.append(Json::Value()))) return false;
    }
  } else {
    // Doubles, binary data and dictionaries end here. The caller then uses toV8Value, which gives
    // binary data as base64 and makes dictionary fields read-only.
    return false;
  }
  return true;
}

// The page array of `values`, parsed from one JSON text where they are plain; empty otherwise.
JsValue plainArray(JSCContext* context, const std::vector<browser::Value>& values,
                   std::size_t first) {
  Json::Value array(Json::arrayValue);
  // `first` leaves out leading arguments that are not entries, such as the listener id of a log
  // message.
  for (std::size_t i = first; i < values.size(); ++i) {
    if (!plainJson(values[i], array.append(Json::Value()))) return {};
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  // The text holds no NUL: the writer escapes it within strings.
  return JsValue::adopt(jsc_value_new_from_json(context, Json::writeString(writer, array).c_str()));
}

// The common entry point of the native functions; the binding tells which one was called. A call
// that Execute does not answer gives undefined and throws nothing.
JSCValue* callNative(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<NativeBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  std::vector<JsValue> arguments;
  for (guint i = 0; args && i < args->len; ++i) {
    // Retained because the array's references last only for this call, while callbacks among the
    // arguments may be kept for much longer.
    arguments.push_back(JsValue::retain(static_cast<JSCValue*>(g_ptr_array_index(args, i))));
  }
  JsValue result;
  std::string exception;
  const bool answered = binding->handler->Execute(binding->name, arguments, result, exception);
  if (answered && !exception.empty()) {
    jsc_context_throw(context, exception.c_str());
  } else if (answered && result) {
    // The engine takes over the returned reference, and `result` gives up its own on leaving, so
    // one more is needed.
    return static_cast<JSCValue*>(g_object_ref(result.get()));
  }
  return jsc_value_new_undefined(context);
}

// A value parsed from the page's JSON text, as message values.
browser::Value fromJson(const Json::Value& json) {
  switch (json.type()) {
    case Json::booleanValue: return browser::Value(json.asBool());
    case Json::intValue:
    case Json::uintValue:
      // Whole numbers outside the range of int become doubles: 5 stays an int, 3000000000 does
      // not.
      if (json.isInt()) return browser::Value(json.asInt());
      return browser::Value(json.asDouble());
    case Json::realValue: return browser::Value(json.asDouble());
    case Json::stringValue: return browser::Value(json.asString());
    case Json::arrayValue: {
      browser::ListValue list;
      for (const Json::Value& item : json) list.push_back(fromJson(item));
      return browser::Value(std::move(list));
    }
    case Json::objectValue: {
      browser::DictionaryValue dictionary;
      for (const std::string& key : json.getMemberNames()) dictionary[key] = fromJson(json[key]);
      return browser::Value(std::move(dictionary));
    }
    // JSON null becomes the empty value returned below.
    case Json::nullValue: break;
  }
  return browser::Value();
}

// Gives nothing for empty or malformed text, or when anything but white space follows the value.
// The text "null" gives a null value, which is different from nothing.
std::optional<Json::Value> parseStrict(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["failIfExtra"] = true;
  // Must come after strictMode, which turns this setting on and would then accept only an array or
  // object at the top.
  builder["strictRoot"] = false;  // any JSON value, "null" included
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

ClientV8ExtensionHandler::ClientV8ExtensionHandler(std::vector<BridgeMethod> methods)
    : methods_(std::move(methods)) {}

void ClientV8ExtensionHandler::addContext(JSCContext* context, int contextId, int browserId,
                                          Sender send) {
  // Keyed by the context pointer, which current() looks up. Adding the same context again replaces
  // its ids and sender.
  contexts_[context] = ContextInfo{contextId, browserId, std::move(send)};
}

JsValue ClientV8ExtensionHandler::makeNatives(JSCContext* context) {
  JsValue natives = JsValue::object(context);
  std::vector<std::string> names = ExtensionSource::supportNatives();
  for (const BridgeMethod& method : methods_) names.push_back(method.name);
  for (const std::string& name : names) {
    // The variadic form accepts any number of arguments, so Execute and runMethod have to check
    // count and types themselves.
    natives.set(name, JsValue::adopt(jsc_value_new_function_variadic(
                          context, name.c_str(), G_CALLBACK(callNative),
                          new NativeBinding{this, name},
                          [](gpointer data) { delete static_cast<NativeBinding*>(data); },
                          JSC_TYPE_VALUE)));
  }
  return natives;
}

const ClientV8ExtensionHandler::ContextInfo* ClientV8ExtensionHandler::current() const {
  // Gives a context only during a call from the page, and null for a context that was not added or
  // was already released.
  const auto found = contexts_.find(jsc_context_get_current());
  return found == contexts_.end() ? nullptr : &found->second;
}

// The result points into methods_, so it is good only while that vector is unchanged.
const BridgeMethod* ClientV8ExtensionHandler::findMethod(const std::string& name) const {
  for (const BridgeMethod& method : methods_) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

// The return value says whether the call was recognised, not whether it succeeded. A recognised
// call can still fill `exception`, which callNative then throws in the page.
bool ClientV8ExtensionHandler::Execute(const std::string& name,
                                       const std::vector<JsValue>& arguments, JsValue& result,
                                       std::string& exception) {
  // Controller methods are looked up first, so one with the name of a support native would take
  // its place.
  if (const BridgeMethod* method = findMethod(name)) return runMethod(*method, arguments);
  const ContextInfo* context = current();
  if (!context) return false;
  if (name == "SetLogListener" && arguments.size() == 2 && arguments[0].isInt() &&
      arguments[1].isFunction()) {
    const int id = arguments[0].intValue();
    // Assignment lets a new listener replace the earlier one for the same id. It is in place
    // before the request goes out, so the first entries find it.
    logListeners_[id] = ContextCallback{context->id, arguments[1]};
    context->send({"register_game_instance_log_listener", {browser::Value(id)}});
    return true;
  }
  if (name == "OpenFileDialog" && arguments.size() == 1 && arguments[0].isObject()) {
    // The result is not needed: a refused configuration has set `exception`, and answering true is
    // what gets it thrown.
    openFileDialog(arguments[0], exception);
    return true;
  }
  if (name == "SHA1" && arguments.size() == 1 && arguments[0].isString()) {
    result = JsValue::string(arguments[0].context(),
                             varnok::hash::sha1OfString(arguments[0].stringValue()));
    return true;
  }
  if (name == "PostTelemetryEvent") {
    std::optional<Json::Value> data;
    if (arguments.size() == 2 && arguments[0].isString() && arguments[1].isString()) {
      data = parseStrict(arguments[1].stringValue());
    }
    // Wrong arguments and a second string that is not valid JSON both end here. The valid text
    // "null" passes, since the optional then holds a value.
    if (!data) {
      exception = kInvalidTelemetry;
    } else {
      context->send({"PostTelemetryEvent",
                     {browser::Value(arguments[0].stringValue()), fromJson(*data)}});
    }
    return true;
  }
  if (name == "RendererReady" && arguments.empty()) {
    context->send({"RendererReady", {}});
    return true;
  }
  return false;
}

bool ClientV8ExtensionHandler::runMethod(const BridgeMethod& method,
                                         const std::vector<JsValue>& arguments) {
  const ContextInfo* context = current();
  // Only the wrappers call these natives, always with both functions (and the parameters).
  const std::size_t expected = method.hasParameters ? 3 : 2;
  if (!context || arguments.size() < expected || !arguments[0].isFunction() ||
      !arguments[1].isFunction()) {
    return false;
  }
  std::lock_guard lock(callLock_);
  const int32_t id = nextCallId_++;
  // Stored before the message is sent, so an answer finds it. The id travels as the second
  // argument and comes back as the first one of the result; the context id lets OnContextReleased
  // drop the call.
  pendingCalls_.emplace(id, PendingMethodCall{method.name, context->id, arguments[0], arguments[1]});
  browser::ProcessMessage message{"RunMethod", {browser::Value(method.name), browser::Value(id)}};
  // Index 2 exists because three arguments were required above for a method with parameters.
  if (method.hasParameters) message.args.emplace_back(arguments[2].stringValue());
  context->send(std::move(message));
  return true;
}

// Checks the whole configuration before anything is kept or sent, so a bad option leaves no
// pending dialog behind. Execute has already made sure that there is a current context.
bool ClientV8ExtensionHandler::openFileDialog(const JsValue& config, std::string& exception) {
  const ContextInfo* context = current();
  auto fail = [&](const std::string& what) {
    exception = kInvalidConfig + what;
    return false;
  };
  int mode = 0;
  bool read = false;
  if (config.has("mode")) {
    const JsValue value = config.value("mode");
    const std::string name = value.isString() ? value.stringValue() : "";
    // The pair is the dialog mode and whether the file is to be read. "read_file" shares mode 0
    // with "open_file" and differs only in the flag; without a mode the values stay 0 and false,
    // as for "open_file".
    static const std::map<std::string, std::pair<int, bool>> modes = {
        {"open_file", {0, false}},   {"read_file", {0, true}}, {"open_multiple_files", {1, false}},
        {"open_folder", {2, false}}, {"save_file", {3, false}}};
    const auto found = modes.find(name);
    if (found == modes.end()) return fail("Invalid mode.");
    std::tie(mode, read) = found->second;
  }
  const JsValue onSuccess = config.value("onSuccess");
  if (!onSuccess.isFunction()) return fail("Missing or invalid onSuccess callback.");
  // Stays empty when the page gives no such callback; onFileDialogResult tests for that.
  JsValue onCancelled;
  if (config.has("onCancelled")) {
    onCancelled = config.value("onCancelled");
    if (!onCancelled.isFunction()) return fail("Invalid onCancelled callback.");
  }
  std::string title;
  if (config.has("title")) {
    const JsValue value = config.value("title");
    if (!value.isString()) return fail("Invalid title.");
    title = value.stringValue();
  }
  std::string path;
  if (config.has("path")) {
    const JsValue value = config.value("path");
    if (!value.isString()) return fail("Invalid path.");
    if (!value.stringValue().empty()) {
      path = varnok::filesystem::path::from_native_string(value.stringValue()).string();
    }
  }
  browser::ListValue filters;
  if (config.has("filters")) {
    const JsValue value = config.value("filters");
    if (!value.isArray()) return fail("Invalid filters.");
    // One bad entry refuses the whole dialog, and the message names its index, counted from 0.
    for (std::size_t i = 0; i < value.arrayLength(); ++i) {
      const JsValue filter = value.value(i);
      if (!filter.isString()) return fail("Invalid filters[" + std::to_string(i) + "].");
      filters.emplace_back(filter.stringValue());
    }
  }
  int selectedFilter = 0;
  if (config.has("selectedFilter")) {
    const JsValue value = config.value("selectedFilter");
    if (!value.isInt()) return fail("Invalid selectedFilter.");
    selectedFilter = value.intValue();
  }
  // Kept under the browser id, which is how onFileDialogResult looks it up, and before the request
  // is sent. The context id is there for OnContextReleased.
  pendingFileDialogs_.emplace(context->browserId,
                              PendingFileDialog{context->id, onSuccess, onCancelled});
  context->send({"open_file_dialog",
                 {browser::Value(mode), browser::Value(title), browser::Value(path),
                  browser::Value(std::move(filters)), browser::Value(selectedFilter),
                  browser::Value(read)}});
  return true;
}

std::optional<ClientV8ExtensionHandler::PendingMethodCall>
ClientV8ExtensionHandler::takePendingCall(int callId) {
  // Finding and removing under one lock means that an id is answered at most once. The lock is
  // gone before the caller runs the page's functions, which may start another method and so need
  // it again in runMethod.
  std::lock_guard lock(callLock_);
  const auto found = pendingCalls_.find(callId);
  if (found == pendingCalls_.end()) return std::nullopt;
  PendingMethodCall call = std::move(found->second);
  pendingCalls_.erase(found);
  return call;
}

// Removes the callbacks that belong to the context, so a late answer finds no entry and is
// ignored. Entries of other contexts stay, even those of the same browser.
void ClientV8ExtensionHandler::OnContextReleased(int contextId) {
  g_message("ClientV8ExtensionHandler::OnContextReleased");
  {
    std::lock_guard lock(callLock_);
    std::erase_if(pendingCalls_, [&](const auto& entry) { return entry.second.contextId == contextId; });
  }
  std::erase_if(pendingFileDialogs_, [&](const auto& entry) { return entry.second.contextId == contextId; });
  std::erase_if(logListeners_, [&](const auto& entry) { return entry.second.contextId == contextId; });
  std::erase_if(contexts_, [&](const auto& entry) { return entry.second.id == contextId; });
}

void ClientV8ExtensionHandler::onMethodResult(const browser::ProcessMessage& message) {
  // The arguments are the call id, the success flag, the result text and the error dictionary. An
  // id that is no longer pending is ignored.
  std::optional<PendingMethodCall> call = takePendingCall(message.arg(0).get<int>());
  if (!call) return;
  JSCContext* context = call->onSuccess.context();
  if (message.arg(1).get<bool>()) {
    call->onSuccess.call({JsValue::string(context, message.arg(2).get<std::string>())});
    return;
  }
  const auto error = message.arg(3).get<browser::DictionaryValue>();
  auto field = [&](const char* key) {
    const auto found = error.find(key);
    // A field missing from the error becomes undefined, so onFailure gets its three arguments in
    // the same positions.
    return found == error.end() ? JsValue::undefined(context) : toV8Value(context, found->second);
  };
  call->onFailure.call({field("errorCode"), field("errorMessage"), field("errorData")});
}

void ClientV8ExtensionHandler::onFileDialogResult(int browserId,
                                                  const browser::ProcessMessage& message) {
  const auto found = pendingFileDialogs_.find(browserId);
  if (found == pendingFileDialogs_.end()) return;
  // Taken out of the map before any callback runs, because the page may open its next dialog from
  // within that callback.
  const PendingFileDialog dialog = std::move(found->second);
  pendingFileDialogs_.erase(found);
  JSCContext* context = dialog.onSuccess.context();
  const JsValue filterIndex = JsValue::number(context, message.arg(0).get<int>());
  // The flag selects the shape of the answer: with true, a string and a further value follow; with
  // false, a list of paths does.
  if (message.arg(1).get<bool>()) {
    dialog.onSuccess.call({JsValue::string(context, message.arg(2).get<std::string>()),
                           toV8Value(context, message.arg(3)), filterIndex});
    return;
  }
  const auto paths = message.arg(2).get<browser::ListValue>();
  // An empty list counts as cancelled, and nothing is called if the page gave no onCancelled.
  if (!paths.empty()) {
    const JsValue list = JsValue::array(context, paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      list.set(i, JsValue::string(context, paths[i].get<std::string>()));
    }
    dialog.onSuccess.call({list, filterIndex});
  } else if (dialog.onCancelled) {
    dialog.onCancelled.call({});
  }
}

void ClientV8ExtensionHandler::onGameInstanceLog(const browser::ProcessMessage& message) {
  const auto found = logListeners_.find(message.arg(0).get<int>());
  if (found == logListeners_.end()) return;
  // A copy, because the page may register a new listener for this id during the call and so
  // overwrite the map entry.
  const JsValue callback = found->second.callback;
  JSCContext* context = callback.context();
  JsValue entries = plainArray(context, message.args, 1);
  // The quick way gave nothing because some entry was not plain, so each one is converted by
  // itself.
  if (!entries.isArray()) {
    // The test keeps the unsigned subtraction from wrapping when there are no arguments. Four
    // arguments give three entries, taken from indexes 1 to 3.
    const std::size_t count = message.args.size() < 2 ? 0 : message.args.size() - 1;
    entries = JsValue::array(context, count);
    for (std::size_t i = 0; i < count; ++i) entries.set(i, toV8Value(context, message.args[i + 1]));
  }
  callback.call({entries});
}

// Goes through the bridge object of the given context instead of a stored callback, so that object
// must already exist there under kObjectName.
void ClientV8ExtensionHandler::onCustomEvent(JSCContext* context,
                                             const browser::ProcessMessage& message) {
  // The name is handed over as a value, never pasted into script text.
  JsValue bridge = JsValue::adopt(jsc_context_get_value(context, ExtensionSource::kObjectName));
  bridge.value("triggerUpdateEvent").call({JsValue::string(context, message.arg(0).get<std::string>())});
}

// Converts nested lists and dictionaries by recursion; a value of none of the types tested, such
// as the empty one, becomes null.
JsValue ClientV8ExtensionHandler::toV8Value(JSCContext* context, const browser::Value& value) {
  const auto& v = value.storage();
  if (const bool* b = std::get_if<bool>(&v)) return JsValue::boolean(context, *b);
  if (const int* i = std::get_if<int>(&v)) return JsValue::number(context, *i);
  if (const double* d = std::get_if<double>(&v)) return JsValue::number(context, *d);
  if (const std::string* s = std::get_if<std::string>(&v)) return JsValue::string(context, *s);
  if (const auto* bytes = std::get_if<browser::BinaryValue>(&v)) {
    // Binary data reaches the page as base64 text: the bytes 1, 2, 3 become "AQID". The encoder
    // allocates the text, so it is freed once the JavaScript string has been made.
    gchar* text = g_base64_encode(bytes->bytes.data(), bytes->bytes.size());
    JsValue result = JsValue::string(context, text);
    g_free(text);
    return result;
  }
  if (const auto* list = std::get_if<browser::ListValue>(&v)) {
    const JsValue array = JsValue::array(context, list->size());
    for (std::size_t i = 0; i < list->size(); ++i) array.set(i, toV8Value(context, (*list)[i]));
    return array;
  }
  if (const auto* dictionary = std::get_if<browser::DictionaryValue>(&v)) {
    const JsValue object = JsValue::object(context);
    // Fields are set read-only, so the page cannot assign to them afterwards.
    for (const auto& [key, item] : *dictionary) object.setReadOnly(key, toV8Value(context, item));
    return object;
  }
  return JsValue::null(context);
}

}  // namespace ui
