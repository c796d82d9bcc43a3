/*
 * Keeps a script function in the page's context that merges a model's JSON into the object the
 * page holds, and feeds it on each write. The constructor passes a factory script the appData
 * object and a table of shapes keyed by model name, and stores the function it returns. A write
 * sends JSON when the model has a shape and the value has a text; otherwise the reflected
 * conversion does the writing and the script is run just for the event.
 */
#include "launcher/cef_ui/bridge/PageWriter.h"

#include <optional>

#include "launcher/cef_ui/bridge/PageJson.h"
#include "launcher/cef_ui/bridge/V8Conversion.h"

namespace ui {

namespace {

// Sloppy mode on purpose: like the engine calls of the field-by-field conversion, a delete or
// an assignment the page's object refuses fails quietly instead of throwing.
constexpr char kWriterSource[] = R"JS((function (appData, shapes) {
  const parse = JSON.parse, isArray = Array.isArray, is = Object.is, keysOf = Object.keys;
  const own = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const isObject = (v) => v !== null && (typeof v === "object" || typeof v === "function");

  // Each struct shape learns its field names: the page's own properties are deleted.
  const prepare = (s) => {
    if (typeof s !== "object") return;
    if (s.f === undefined) return prepare(s.o || s.a || s.m);
    s.names = Object.create(null);
    for (let i = 0; i < s.f.length; ++i) {
      s.names[s.f[i][0]] = true;
      prepare(s.f[i][1]);
    }
  };
  const names = keysOf(shapes);
  for (let i = 0; i < names.length; ++i) prepare(shapes[names[i]]);

  // Deletes every property of obj, inherited ones included, that keep(name) does not keep.
  const removeOthers = (obj, keep) => {
    const gone = [];
    for (const k in obj) if (!keep(k)) gone[gone.length] = k;
    for (let i = 0; i < gone.length; ++i) delete obj[gone[i]];
  };

  const mergeStruct = (obj, v, s) => {
    for (let i = 0; i < s.f.length; ++i) {
      const name = s.f[i][0];
      write(obj, name, own(v, name) ? v[name] : undefined, s.f[i][1]);
    }
    removeOthers(obj, (k) => s.names[k] === true);
  };

  // Map entries are made afresh, in the map's order.
  const mergeMap = (obj, v) => {
    const keys = keysOf(v);
    for (let i = 0; i < keys.length; ++i) {
      delete obj[keys[i]];
      obj[keys[i]] = v[keys[i]];
    }
    removeOthers(obj, (k) => own(v, k));
  };

  // Writes v, described by s, into obj[key]. What is not in place yet takes the parsed value
  // itself: that is the new value the conversion would have made.
  const write = (obj, key, v, s) => {
    if (typeof s === "string") {
      const old = obj[key];
      // A number field keeps -0 against 0 (equal doubles); an integer field does not.
      if (s === "d" ? old === v : is(old, v)) return;
      obj[key] = v;
      return;
    }
    if (s.o !== undefined) {
      delete obj[key];
      if (v !== undefined) obj[key] = v;
      return;
    }
    const held = obj[key];
    if (s.a !== undefined) {
      if (!isArray(held) || held.length !== v.length) {
        obj[key] = v;
        return;
      }
      for (let i = 0; i < v.length; ++i) write(held, i, v[i], s.a);
      return;
    }
    if (!isObject(held)) {
      obj[key] = v;
      return;
    }
    if (s.m !== undefined) return mergeMap(held, v);
    mergeStruct(held, v, s);
  };

  return function (name, text, raise) {
    try {
      const held = appData[name];
      if (text !== "" && isObject(held)) mergeStruct(held, parse(text), shapes[name]);
    } finally {
      if (raise) RODedurova.triggerUpdateEvent("coreEvent." + name);
    }
  };
}))JS";

}  // namespace

// shaped_ takes its size from the member models_, because the parameter has been moved from by
// then; this needs models_ to stay declared before shaped_.
PageWriter::PageWriter(JSCContext* context, JsValue appData, std::vector<Model> models)
    : context_(context), appData_(std::move(appData)), models_(std::move(models)),
      shaped_(models_.size(), false) {
  std::string shapes;
  for (std::size_t i = 0; i < models_.size(); ++i) {
    const std::optional<std::string> shape = pageShape(*models_[i].type);
    if (!shape) continue;
    // The name becomes a quoted JSON string here, so that it can stand as a key of the table.
    const std::optional<std::string> key =
        pageJson(reflection::typeInfo<std::string>(), &models_[i].name);
    if (!key) continue;
    // The first shaped model opens the object and later ones add a comma: A and B give
    // {"A":...,"B":... and the brace after the loop closes it.
    shapes += (shapes.empty() ? "{" : ",") + *key + ":" + *shape;
    shaped_[i] = true;
  }
  shapes += shapes.empty() ? "{}" : "}";
  // The source is one parenthesised function expression, so evaluating it only yields the factory;
  // its body runs at the call below. The -1 says that the text ends at its NUL.
  const JsValue factory = JsValue::adopt(
      jsc_context_evaluate_with_source_uri(context, kWriterSource, -1, "Launcher", 1));
  const JsValue parsed = JsValue::adopt(jsc_value_new_from_json(context, shapes.c_str()));
  function_ = factory.call({appData_, parsed});
  if (!function_.isFunction()) function_ = JsValue();  // tested once: each test is an engine call
}

void PageWriter::write(std::size_t index, const void* value, bool raise) const {
  const Model& model = models_[index];
  if (shaped_[index]) {
    // A value can lack a text although its model has a shape, for example when a double holds NaN.
    // Then this write alone falls through to the conversion, and the next one tries JSON again.
    if (const std::optional<std::string> json = pageJson(*model.type, value)) {
      call(model.name, *json, raise);
      return;
    }
  }
  // An object found here is filled in place. For anything else the conversion sets a new object
  // into this local holder alone, and appData keeps what it had.
  JsValue holder = appData_.value(model.name);
  RootTarget root(holder);
  writeV8(root, context_, value, *model.type);
  if (raise) call(model.name, std::string(), true);
}

void PageWriter::call(const std::string& name, const std::string& json, bool raise) const {
  if (!function_) return;
  // One call: the texts become the engine's strings inside it, no value objects in between.
  JSCValue* result = jsc_value_function_call(function_.get(), G_TYPE_STRING, name.c_str(),
                                             G_TYPE_STRING, json.c_str(), G_TYPE_BOOLEAN, raise,
                                             G_TYPE_NONE);
  if (result) g_object_unref(result);
  // An exception left pending on the context could be mistaken for the failure of a later,
  // unrelated call.
  jsc_context_clear_exception(context_);
}

}  // namespace ui
