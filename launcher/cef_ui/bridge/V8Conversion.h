#pragma once

#include <string>

#include "common/src/reflection/TypeInfo.h"
#include "launcher/cef_ui/bridge/JsValue.h"

namespace ui {

// Writes reflected values into the page's JavaScript values, changing only what differs: an
// object in place is reused and updated property by property (properties the value does not
// have are deleted), an array in place is reused while its length is right, a primitive is
// written only when the value in place has another type or value. Present optionals and map
// entries are created afresh on every write. 64-bit integers and floats reach the page as the
// nearest double (2^53 + 1 arrives as 2^53). Renderer main thread; no lock of its own.

// Where a converted value goes. Each read or write is a call into the engine, the conversion's
// whole cost: a target is read once, never asked first whether it exists (a missing property
// reads as undefined, which is no object and equals no value).
class V8Target {
 public:
  virtual ~V8Target() = default;
  virtual JsValue get() const = 0;
  virtual void set(const JsValue& value) = 0;
  virtual void remove() = 0;
};

// A holder variable: set replaces what the holder holds; remove does nothing.
class RootTarget : public V8Target {
 public:
  explicit RootTarget(JsValue& holder) : holder_(holder) {}
  JsValue get() const override { return holder_; }
  void set(const JsValue& value) override { holder_ = value; }
  void remove() override {}

 private:
  JsValue& holder_;
};

// The object to fill: the one in place, or a new one set into the target first.
JsValue ensureV8Object(V8Target& target, JSCContext* context);
// The array to fill: the one in place whatever its length, or a new one of `length`.
JsValue ensureV8Array(V8Target& target, JSCContext* context, std::size_t length);

// Writes the value at `object`, described by `type`, into `target`.
void writeV8(V8Target& target, JSCContext* context, const void* object,
             const reflection::TypeInfo& type);

// Writes a model value into the holder (a page object, or null for a new one).
template <class T>
void toV8(JsValue& holder, JSCContext* context, const T& value) {
  RootTarget root(holder);
  writeV8(root, context, &value, reflection::typeInfo<T>());
}

}  // namespace ui
