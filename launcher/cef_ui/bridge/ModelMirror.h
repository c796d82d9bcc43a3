#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/browser/Value.h"
#include "launcher/cef_ui/bridge/JsValue.h"
#include "launcher/cef_ui/bridge/PageWriter.h"
#include "launcher/core/model/Subscription.h"

namespace Json {
class CharReader;
}

namespace ui {

// The web process's copy of the sixteen synced models and the page's view of them: applies the
// launcher's "update_app_model" messages to this process's model stores, keeps the page's
// global "appData" (one object per model, updated in place) in step, and raises the page event
// "coreEvent." + name after each model is written, so that a page handling the event of model
// N sees the new N and the old values of the models after N in the same message. A store's
// change reaches a bound page through the page's listener on the store, which writes the page's
// object from the store's value and raises the event (PageWriter.h).
//
// One per web process, owned by the renderer handler. Bound to at most one launcher page
// context at a time; between a release and the next bind, updates reach the stores only and
// raise no events. Renderer main thread only.
class ModelMirror {
 public:
  ModelMirror();
  ~ModelMirror();
  ModelMirror(const ModelMirror&) = delete;
  ModelMirror& operator=(const ModelMirror&) = delete;

  // Makes "appData" in `context` from the stores' current values (no events) and subscribes
  // the page events. A context already bound is released first.
  void bind(JSCContext* context);
  // Drops the page events and the page objects.
  void release();

  // Applies one message: pairs (name, JSON text) in order. A name outside the sixteen is
  // skipped; text that is not JSON is read as far as it parses and still replaces the model.
  void applyModelUpdate(const browser::ListValue& arguments);

 private:
  template <class T>
  void bindModel(int index, const std::string& name);
  template <class T>
  void applyModel(const std::string& json);
  template <class T>
  void subscribeModelEvent(int index);

  // One reader for every section: making one costs more than reading a small model.
  const std::unique_ptr<Json::CharReader> reader_;
  JSCContext* context_ = nullptr;  // one reference while bound
  JsValue appData_;
  PageWriter writer_;  // of the sixteen models, by index
  std::vector<model::Subscription> modelSubscriptions_;
};

}  // namespace ui
