#include "launcher/cef_ui/bridge/ModelMirror.h"

#include <json/json.h>

#include <memory>
#include <variant>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonErrors.h"
#include "common/src/reflection/Registration.h"
#include "launcher/cef_ui/bridge/SyncedModels.h"

namespace ui {

ModelMirror::ModelMirror() : reader_(Json::CharReaderBuilder().newCharReader()) {}

ModelMirror::~ModelMirror() { release(); }

void ModelMirror::bind(JSCContext* context) {
  release();
  context_ = static_cast<JSCContext*>(g_object_ref(context));
  appData_ = JsValue::object(context_);
  std::vector<PageWriter::Model> models;
  forEachSyncedModel([&]<class T>(int, std::string_view name) {
    reflection::registerType<T>();  // every field table complete before it is described
    models.push_back({std::string(name), &reflection::typeInfo<T>()});
  });
  writer_ = PageWriter(context_, appData_, std::move(models));
  forEachSyncedModel([this]<class T>(int index, std::string_view name) {
    bindModel<T>(index, std::string(name));
  });
  jsc_context_set_value(context_, "appData", appData_.get());
}

void ModelMirror::release() {
  modelSubscriptions_.clear();
  writer_ = PageWriter();
  appData_ = JsValue();
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

template <class T>
void ModelMirror::bindModel(int index, const std::string& name) {
  appData_.set(name, JsValue::object(context_));
  {
    // Read under the store's lock without marking a change: binding raises no event.
    typename T::WriteAccess access;
    writer_.write(index, &access.peek(), false);
  }
  subscribeModelEvent<T>(index);
}

template <class T>
void ModelMirror::subscribeModelEvent(int index) {
  modelSubscriptions_.push_back(
      T::subscribe([this, index](const T& value) { writer_.write(index, &value, true); }, false));
}

template <class T>
void ModelMirror::applyModel(const std::string& json) {
  Json::Value value;
  reader_->parse(json.data(), json.data() + json.size(), &value, nullptr);
  reflection::JsonErrors errors([] { return std::string("Render Process Deserializer"); });
  T fresh;
  reflection::fromJson(reflection::typeInfo<T>(), &fresh, value, errors);
  // Ending the access notifies the listeners: each bound page's writes its object and raises the
  // event, still under the store's lock.
  typename T::WriteAccess().get() = std::move(fresh);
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
      if (modelName == name) applyModel<T>(text);
    });
  }
}

}  // namespace ui
