#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/browser/ProcessMessage.h"
#include "launcher/cef_ui/bridge/BridgeMethod.h"
#include "launcher/cef_ui/bridge/JsValue.h"

namespace ui {

// The web process's answer to the bridge's natives and to the launcher's replies. A method
// native keeps the promise's two functions under a call id and sends "RunMethod"; the matching
// "MethodResult" settles it. It also keeps the page's game-log listeners and open file dialogs,
// hashes strings and forwards telemetry. Everything a page context left behind is dropped when
// that context is released; its promises then never settle.
//
// One per web process, owned by the renderer handler. Contexts are told apart by the id the
// renderer gives each launcher page context (never reused). Renderer main thread only, except
// takePendingCall.
class ClientV8ExtensionHandler {
 public:
  using Sender = std::function<void(browser::ProcessMessage)>;

  explicit ClientV8ExtensionHandler(std::vector<BridgeMethod> methods);

  // A launcher page context: its id, the id of its page (the browser) and how to reach the
  // launcher from it.
  void addContext(JSCContext* context, int contextId, int browserId, Sender send);
  // Drops the context and every record made while it was current.
  void OnContextReleased(int contextId);

  // The natives object handed to the bridge's source in `context`: one function per native.
  JsValue makeNatives(JSCContext* context);

  // One native call. False: the call yields undefined. True: `exception` set throws it,
  // `result` set yields it.
  bool Execute(const std::string& name, const std::vector<JsValue>& arguments, JsValue& result,
               std::string& exception);

  // Replies of the launcher, for the page `browserId`.
  void onMethodResult(const browser::ProcessMessage& message);
  void onFileDialogResult(int browserId, const browser::ProcessMessage& message);
  void onGameInstanceLog(const browser::ProcessMessage& message);
  void onCustomEvent(JSCContext* context, const browser::ProcessMessage& message);

  // A message value as a page value: binary as Base64 text, dictionaries as new objects with
  // read-only properties, lists as arrays.
  static JsValue toV8Value(JSCContext* context, const browser::Value& value);

  struct PendingMethodCall {
    std::string method;
    int contextId = 0;
    JsValue onSuccess;
    JsValue onFailure;
  };
  // The call of that id, taken out; nothing when it is not pending.
  std::optional<PendingMethodCall> takePendingCall(int callId);

 private:
  struct ContextInfo {
    int id = 0;
    int browserId = 0;
    Sender send;
  };
  struct ContextCallback {
    int contextId = 0;
    JsValue callback;
  };
  struct PendingFileDialog {
    int contextId = 0;
    JsValue onSuccess;
    JsValue onCancelled;
  };

  const ContextInfo* current() const;
  const BridgeMethod* findMethod(const std::string& name) const;
  bool runMethod(const BridgeMethod& method, const std::vector<JsValue>& arguments);
  bool openFileDialog(const JsValue& config, std::string& exception);

  std::vector<BridgeMethod> methods_;
  std::map<JSCContext*, ContextInfo> contexts_;
  std::map<int32_t, PendingFileDialog> pendingFileDialogs_;
  std::map<int32_t, ContextCallback> logListeners_;
  std::map<int32_t, PendingMethodCall> pendingCalls_;  // guarded by callLock_
  std::mutex callLock_;
  int32_t nextCallId_ = 0;  // guarded by callLock_
};

}  // namespace ui
