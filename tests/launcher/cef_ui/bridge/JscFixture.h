#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "launcher/cef_ui/bridge/JsValue.h"

// A page-less JavaScript context for the bridge's tests: evaluate scripts, read results.
class JscFixture : public ::testing::Test {
 protected:
  JscFixture() : context_(jsc_context_new()) {}
  ~JscFixture() override { g_object_unref(context_); }

  // Evaluates `code`; an exception fails the test.
  ui::JsValue eval(const std::string& code) {
    ui::JsValue result = ui::JsValue::adopt(jsc_context_evaluate(context_, code.c_str(), -1));
    if (JSCException* e = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "exception: " << jsc_exception_get_message(e) << " in " << code;
      jsc_context_clear_exception(context_);
    }
    return result;
  }
  std::string text(const std::string& code) { return eval(code).stringValue(); }
  void setGlobal(const std::string& name, const ui::JsValue& value) {
    jsc_context_set_value(context_, name.c_str(), value.get());
  }

  JSCContext* context_;
};
