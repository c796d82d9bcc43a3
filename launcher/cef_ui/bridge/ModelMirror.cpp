#include "launcher/cef_ui/bridge/ModelMirror.h"

#include <json/json.h>

#include <memory>
#include <variant>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonErrors.h"
#include "launcher/cef_ui/bridge/SyncedModels.h"
#include "launcher/cef_ui/bridge/V8Conversion.h"

namespace ui {

namespace {

// Raises the page event of a model; the page reads the new value from "appData".
void raiseModelEvent(JSCContext* context, const std::string& name) {
  const std::string script = "RODedurova.triggerUpdateEvent(\"coreEvent." + name + "\");";
  g_object_unref(jsc_context_evaluate_with_source_uri(context, script.c_str(), -1, "Launcher", 1));
  // A listener's exception stays in the page.
  jsc_context_clear_exception(context);
}

}  // namespace

ModelMirror::ModelMirror() : reader_(Json::CharReaderBuilder().newCharReader()) {}

ModelMirror::~ModelMirror() { release(); }

void ModelMirror::bind(JSCContext* context) {
  release();
  context_ = static_cast<JSCContext*>(g_object_ref(context));
  appData_ = JsValue::object(context_);
  forEachSyncedModel([this]<class T>(int, std::string_view name) { bindModel<T>(std::string(name)); });
  jsc_context_set_value(context_, "appData", appData_.get());
}

void ModelMirror::release() {
  modelSubscriptions_.clear();
  appData_ = JsValue();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

template <class T>
void ModelMirror::bindModel(const std::string& name) {
  JsValue holder = JsValue::object(context_);
  appData_.set(name, holder);
  {
    // Read under the store's lock without marking a change: binding raises no event.
    typename T::WriteAccess access;
    toV8(holder, context_, access.peek());
  }
  subscribeModelEvent<T>(name);
}

template <class T>
void ModelMirror::subscribeModelEvent(const std::string& name) {
  JSCContext* context = context_;
  modelSubscriptions_.push_back(T::subscribe(
      [context, name](const T&) { raiseModelEvent(context, name); }, false));
}

template <class T>
void ModelMirror::applyModel(const std::string& name, const std::string& json) {
  Json::Value value;
  reader_->parse(json.data(), json.data() + json.size(), &value, nullptr);
  reflection::JsonErrors errors([] { return std::string("Render Process Deserializer"); });
  T fresh;
  reflection::fromJson(reflection::typeInfo<T>(), &fresh, value, errors);
  typename T::WriteAccess access;
  access.get() = std::move(fresh);
  if (appData_ && context_) {
    JsValue holder = appData_.value(name);
    toV8(holder, context_, access.peek());
  }
  // Ending the access notifies the listeners, which raise the page event.
}

void ModelMirror::applyModelUpdate(const browser::ListValue& arguments) {
  static const std::string kNone;
  // Read in place: a section's text can be a large model.
  const auto textOf = [](const browser::Value& value) -> const std::string& {
    const auto* text = std::get_if<std::string>(&value.storage());
    return text ? *text : kNone;
  };
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& name = textOf(arguments[i]);
    const std::string& text = textOf(arguments[i + 1]);
    forEachSyncedModel([&]<class T>(int, std::string_view modelName) {
      if (modelName == name) applyModel<T>(name, text);
    });
  }
}

}  // namespace ui
