#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "common/src/reflection/TypeInfo.h"
#include "launcher/cef_ui/bridge/JsValue.h"

namespace ui {

// Writes model values into the page's "appData" objects by the rules of the field-by-field
// conversion (V8Conversion.h) and raises their page events, in one call into the engine per
// model change (each call costs microseconds, whatever it does): the value as one JSON text
// (PageJson.h) that a script of the page's context parses with the engine's own parser and
// merges into the model's object. A value with no plain JSON form goes field by field instead.
// The script keeps the builtins it uses from before any page script runs, so a page that
// replaces them changes nothing here. Renderer main thread only.
class PageWriter {
 public:
  struct Model {
    std::string name;  // appData's property and the event's name after "coreEvent."
    const reflection::TypeInfo* type;  // registered whole (reflection::registerType)
  };

  PageWriter() = default;
  // The writer of `models` (by index) into `appData`, an object of `context`.
  PageWriter(JSCContext* context, JsValue appData, std::vector<Model> models);

  // Writes `value` (of the model's type) into appData's property of model `index` when that
  // holds an object (the conversion's new object would be nobody's but the writer's), then,
  // when `raise`, runs RODedurova.triggerUpdateEvent("coreEvent." + name). An exception of the
  // page's setters or listeners stays in the page.
  void write(std::size_t index, const void* value, bool raise) const;

 private:
  // Runs the script's function with the model's text (empty: the object is written already).
  void call(const std::string& name, const std::string& json, bool raise) const;

  JSCContext* context_ = nullptr;  // held through appData_
  JsValue appData_;
  JsValue function_;
  std::vector<Model> models_;
  std::vector<bool> shaped_;  // by index: the script knows the model's shape
};

}  // namespace ui
