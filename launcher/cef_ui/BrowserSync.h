#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/browser/ProcessMessage.h"

namespace ui {

// Carries the sixteen synced models from this process's stores to the main window's page: any
// thread that changes a model calls ensureRunning(); one task on the UI thread then sends one
// "update_app_model" message with every model changed since it was last sent (all sixteen after
// setRenderViewReady), in the fixed model order. Messages that must not overtake a pending
// change ("MethodResult", "CustomEvent") go through queueDependentMessage and follow that
// task's message. While the main window or its browser is missing the task retries every
// 30 ms, collecting changes. After shutdown() nothing is sent again.
//
// Process-wide state behind static operations. ensureRunning, setRenderViewReady and
// queueDependentMessage: any thread. The task runs and shutdown is called on the UI thread.
class BrowserSync : public std::enable_shared_from_this<BrowserSync> {
 public:
  // Sends to a page; empty when there is no browser.
  using Sender = std::function<void(browser::ProcessMessage)>;
  // The main window's browser's sender, or empty while there is none. Called on the UI thread.
  using MainBrowser = std::function<Sender()>;

  static void ensureRunning();
  static void setRenderViewReady();
  static void queueDependentMessage(const Sender& browser, browser::ProcessMessage message);
  static void sendDependentMessages(const Sender& browser,
                                    std::vector<browser::ProcessMessage> messages);
  static void shutdown();

  // Begins a run of the UI host: where the task finds the main window's browser, and a clean
  // state (a former run's shutdown and sent versions forgotten). UI thread, before the first
  // change is sent.
  static void start(MainBrowser mainBrowser);

  ~BrowserSync();

  // Sends this task's message and then its dependent messages. UI thread.
  void Execute();

 private:
  BrowserSync() = default;
  template <class T>
  void writeModel(browser::ListValue& arguments, int index, const std::string& name);

  // Each with the browser it was queued for; guarded by the sync mutex.
  std::vector<std::pair<Sender, browser::ProcessMessage>> dependentMessages_;
  bool sendAllModels_ = false;
};

}  // namespace ui
