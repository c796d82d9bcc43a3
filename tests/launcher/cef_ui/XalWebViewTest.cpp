/*
 * Checks how XalWebView passes a window's notices on to its delegate, and what happens when there
 * is none. The view is called directly, so neither a window nor a browser engine is involved.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/XalWebView.h"
#include "tests/launcher/cef_ui/LogCapture.h"

namespace client {
namespace {

// Three notices must give exactly three error records. The address answer is true here, so without
// a delegate any address ends the sign-in.
TEST(XalWebViewTest, WithoutADelegateEachNoticeIsAnErrorAndAnAddressCountsAsFinal) {
  LogCapture log;
  XalWebView view;
  EXPECT_TRUE(view.onAddressChanged("https://login.example/final"));
  view.onLoadingStopped();
  view.onWindowDestroyed();
  std::size_t errors = 0;
  for (const auto& record : log.records()) {
    if (record.find("XalWebView error: delegate has not been initialized!") != std::string::npos) ++errors;
  }
  EXPECT_EQ(errors, 3u);
}

// The delegate's answer to an address is handed back unchanged. A destroyed window is reported as
// a cancel even after a success, so a delegate has to cope with both.
TEST(XalWebViewTest, NoticesReachTheDelegate) {
  struct Recorder : XalDelegate {
    std::vector<std::string> seen;
    bool onAddressChanged(const std::string& url) override {
      seen.push_back(url);
      return false;
    }
    void onSuccess() override { seen.push_back("success"); }
    void onCancel() override { seen.push_back("cancel"); }
  };
  XalWebView view;
  auto recorder = std::make_shared<Recorder>();
  view.attachDelegate(recorder);
  EXPECT_FALSE(view.onAddressChanged("a"));
  view.onLoadingStopped();
  view.onWindowDestroyed();
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"a", "success", "cancel"}));
}

// No MainContext is created here, so the factory returns null and names the address in the log.
TEST(XalWebViewTest, WithoutAMainContextTheFactoryAnswersEmpty) {
  LogCapture log;
  EXPECT_EQ(CreateXalWebView("https://login.example/start"), nullptr);
  EXPECT_TRUE(log.has("Missing main context for url: https://login.example/start"));
}

}  // namespace
}  // namespace client
