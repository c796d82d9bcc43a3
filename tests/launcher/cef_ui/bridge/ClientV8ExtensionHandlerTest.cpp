/*
 * Runs the page's side of the bridge in a bare JavaScriptCore context and plays the launcher's
 * part by hand. Script calls go through the generated wrappers to the handler's natives, which put
 * messages into sent_. The tests then feed answers, logs, dialog results and events back into the
 * handler and read from script variables what the page saw. A context has to be added before its
 * natives are made, and the handler must be told when it is released.
 */
#include <gtest/gtest.h>

#include <vector>

#include "launcher/cef_ui/bridge/ClientV8ExtensionHandler.h"
#include "launcher/cef_ui/bridge/ExtensionSource.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

using browser::DictionaryValue;
using browser::ListValue;
using browser::ProcessMessage;
using browser::Value;

// The whole bridge of one page on a page-less context: the built source with its natives, and
// the messages it sends to the launcher.
class ClientV8ExtensionHandlerTest : public JscFixture {
 protected:
  void SetUp() override { install(1); }

  void install(int contextId) {
    // The 7 is the browser's id, the one onFileDialogResult is called with, while contextId names
    // the page's context for OnContextReleased.
    handler_.addContext(context_, contextId, 7, [this](ProcessMessage m) { sent_.push_back(m); });
    const std::string source = ui::ExtensionSource::bindNatives(ui::ExtensionSource::build(methods()));
    // The bound source evaluates to a function. Calling it with the natives object returns the
    // bridge, which must then become a global under the name the scripts use.
    ui::JsValue bridge = eval(source).call({handler_.makeNatives(context_)});
    setGlobal("RODedurova", bridge);
    // A bare context has no window or CustomEvent, so small versions are defined here that write
    // each event's type and detail to log.
    eval("var log = []; var window = { dispatchEvent(e) { log.push(e.type + ' ' + JSON.stringify(e.detail)); } };"
         "var CustomEvent = function(type, options) { this.type = type; this.detail = options.detail; };");
  }
  // One method each with no, one and two parameters, enough for every shape of call made below.
  static std::vector<ui::BridgeMethod> methods() {
    return {{"setChannel", true, {"value"}}, {"getStore", false, {}},
            {"setStore", true, {"key", "value"}}};
  }
  // Gives an empty message when nothing was sent, so that a test fails on its comparison instead
  // of reading the back of an empty vector.
  ProcessMessage last() const { return sent_.empty() ? ProcessMessage{} : sent_.back(); }
  // The arguments are the call's id, whether it succeeded, the result as JSON text and a
  // dictionary describing the error.
  void answer(int id, bool success, const std::string& result, DictionaryValue error = {}) {
    handler_.onMethodResult({"MethodResult", {Value(id), Value(success), Value(result), Value(error)}});
  }
  // Runs `call` (which returns a promise) and keeps how it settled in `outcome`.
  void start(const std::string& call) {
    // Setting outcome back to pending first keeps an earlier call's result from passing for this
    // one's.
    eval("var outcome = 'pending'; " + call +
         ".then(v => { outcome = 'resolved ' + JSON.stringify(v); },"
         "      e => { outcome = 'rejected ' + e.name + ' ' + e.errorCode + ' ' + e.message + ' ' + JSON.stringify(e.errorData); });");
  }

  ui::ClientV8ExtensionHandler handler_{methods()};
  std::vector<ProcessMessage> sent_;
};

TEST_F(ClientV8ExtensionHandlerTest, AMethodCallBecomesRunMethodAndItsAnswerSettlesThePromise) {
  start("RODedurova.setChannel('beta')");
  EXPECT_EQ(last().name, "RunMethod");
  // A call is sent as the method's name, its id, counted from 0, and the parameters as one JSON
  // text.
  EXPECT_EQ(last().args, (ListValue{Value("setChannel"), Value(0), Value(R"({"value":"beta"})")}));
  answer(0, true, "");
  // The wrapper parses only a result that is not empty; otherwise it resolves without a value,
  // which this text shows as undefined.
  EXPECT_EQ(text("outcome"), "resolved undefined");

  start("RODedurova.getStore()");
  EXPECT_EQ(last().args, (ListValue{Value("getStore"), Value(1)})) << "ids go on; no parameters";
  answer(1, true, "[]");
  EXPECT_EQ(text("outcome"), "resolved []");
  answer(1, true, "null");
  EXPECT_EQ(text("outcome"), "resolved []") << "an answered call is gone";
}

TEST_F(ClientV8ExtensionHandlerTest, AFailureRejectsWithALauncherError) {
  start("RODedurova.setChannel()");
  // The wrapper sets params.value to undefined, and JSON.stringify leaves out members that are
  // undefined.
  EXPECT_EQ(last().arg(2), Value("{}")) << "a missing argument is left out";
  answer(0, false, "",
         {{"errorCode", Value("FAILED_TO_PARSE_PARAMS")},
          {"errorMessage", Value("Failed to parse parameters to run method 'setChannel'")},
          {"errorData", Value(DictionaryValue{{"a", Value("b")}})}});
  EXPECT_EQ(text("outcome"), "rejected LauncherError FAILED_TO_PARSE_PARAMS Failed to parse "
                             "parameters to run method 'setChannel' {\"a\":\"b\"}");
  eval("var data; RODedurova.setChannel('x').catch(e => { data = e.errorData; });");
  answer(1, false, "", {{"errorData", Value(DictionaryValue{{"a", Value("b")}})}});
  // Script that is not strict ignores a write to a read-only property without throwing, so the
  // test has to read the value back.
  EXPECT_EQ(text("data.a = 'c'; data.a"), "b") << "error data is read-only";
}

TEST_F(ClientV8ExtensionHandlerTest, SupportNativesCheckTheirArguments) {
  EXPECT_EQ(text("RODedurova.sha1('')"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // An argument of the wrong type yields undefined here, not an exception.
  EXPECT_TRUE(eval("RODedurova.sha1(5) === undefined").boolValue());

  sent_.clear();
  // Text is refused as event data: the call returns false and sends nothing, which the count of
  // two below confirms. Data left out becomes an empty dictionary, whereas an explicit null stays
  // null.
  EXPECT_TRUE(eval("RODedurova.sendTelemetryEvent('e', 'text') === false").boolValue());
  eval("RODedurova.sendTelemetryEvent('e')");
  eval("RODedurova.sendTelemetryEvent('n', null)");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].args, (ListValue{Value("e"), Value(DictionaryValue{})}));
  EXPECT_EQ(sent_[1].args, (ListValue{Value("n"), Value()}));

  // The second listener for instance 3 replaces the first, so 'first' must never show up in the
  // log.
  eval("RODedurova.setLogListener(3, function(lines) { log.push('first'); });"
       "RODedurova.setLogListener(3, function(lines) { log.push('lines ' + JSON.stringify(lines)); });");
  EXPECT_EQ(last().args, (ListValue{Value(3)}));
  // The listener gets an array of the message's arguments after the instance id. A message with
  // only the id therefore gives [], and the one for instance 4, which has no listener, leaves no
  // entry.
  handler_.onGameInstanceLog({"game_instance_log", {Value(3), Value(ListValue{Value("a"), Value("b")})}});
  handler_.onGameInstanceLog({"game_instance_log", {Value(3)}});
  handler_.onGameInstanceLog({"game_instance_log", {Value(4), Value(ListValue{})}});
  // Text the page must see as it is: quotes, a backslash, a line break, a NUL, not ASCII.
  handler_.onGameInstanceLog(
      {"game_instance_log", {Value(3), Value(ListValue{Value(std::string("q\"\\\n\0\xc3\xa9", 7)),
                                                       Value(7), Value(true), Value()})}});
  // Values of no plain JSON form still arrive as the page values of any message.
  handler_.onGameInstanceLog({"game_instance_log", {Value(3), Value(ListValue{Value("a"), Value(1.5)}),
                                                    Value(browser::BinaryValue{{1, 2}})}});
  // The third entry comes from a string built with an explicit length of 7 bytes, since its NUL
  // would otherwise end it early. In the last one the bytes 1 and 2 arrive as the Base64 text
  // "AQI=".
  EXPECT_EQ(text("log.join('; ')"),
            R"(lines [["a","b"]]; lines []; lines [["q\"\\\n\u0000é",7,true,null]]; )"
            R"(lines [["a",1.5],"AQI="])");
}

TEST_F(ClientV8ExtensionHandlerTest, FileDialogConfigsAreCheckedInOrder) {
  // Each config has one fault. Mode names are case-sensitive, a bad filter is reported with its
  // index, and selectedFilter must be a whole number.
  const std::pair<const char*, const char*> cases[] = {
      {"{mode: 'Open_file', onSuccess: f}", "Invalid mode."},
      {"{mode: 1, onSuccess: f}", "Invalid mode."},
      {"{}", "Missing or invalid onSuccess callback."},
      {"{onSuccess: f, onCancelled: 1}", "Invalid onCancelled callback."},
      {"{onSuccess: f, title: 2}", "Invalid title."},
      {"{onSuccess: f, path: 2}", "Invalid path."},
      {"{onSuccess: f, filters: 'x'}", "Invalid filters."},
      {"{onSuccess: f, filters: ['a', 3]}", "Invalid filters[1]."},
      {"{onSuccess: f, selectedFilter: 1.5}", "Invalid selectedFilter."},
  };
  eval("var f = function() {};");
  for (const auto& [config, error] : cases) {
    // The value of the script is the caught error's message, or 'sent' if the config was wrongly
    // accepted, so that either way there is text to compare.
    EXPECT_EQ(text(std::string("try { RODedurova.openFileDialog(") + config + "); 'sent' } catch (e) { e.message }"),
              std::string("Invalid config provided to openFileDialog(); ") + error)
        << config;
  }
  sent_.clear();
  eval("RODedurova.openFileDialog({onSuccess: f})");
  eval("RODedurova.openFileDialog({mode: 'read_file', onSuccess: f, path: 'a/b', filters: ['*.png'], selectedFilter: 1})");
  ASSERT_EQ(sent_.size(), 2u);
  // Missing options become empty texts, an empty filter list and index 0. The last argument is
  // true only for 'read_file'; the first is 0 for both modes used here.
  EXPECT_EQ(sent_[0].args, (ListValue{Value(0), Value(""), Value(""), Value(ListValue{}), Value(0), Value(false)}));
  EXPECT_EQ(sent_[1].args, (ListValue{Value(0), Value(""), Value("a/b"), Value(ListValue{Value("*.png")}),
                                      Value(1), Value(true)}));
}

TEST_F(ClientV8ExtensionHandlerTest, FileDialogAnswersGoToTheFirstDialogOfTheBrowser) {
  // Two dialogs are open in browser 7 at once, and the results carry no dialog id, so they can
  // only be matched by order.
  eval("var f = function() {}; var got = []; RODedurova.openFileDialog({onSuccess: (p, i) => got.push(JSON.stringify(p) + ' ' + i),"
       " onCancelled: () => got.push('cancelled')});"
       "RODedurova.openFileDialog({onSuccess: () => got.push('second')});");
  handler_.onFileDialogResult(7, {"open_file_dialog_callback",
                                  {Value(2), Value(false), Value(ListValue{Value("/a"), Value("/b")})}});
  // An empty path list means cancelled. This one uses up the second dialog, which has no
  // onCancelled and so logs nothing; if it stayed in the queue, the next result would log
  // 'second'.
  handler_.onFileDialogResult(7, {"open_file_dialog_callback", {Value(0), Value(false), Value(ListValue{})}});
  eval("RODedurova.openFileDialog({mode: 'read_file', onSuccess: (p, c, i) => got.push(p + ' ' + c + ' ' + i),"
       " onCancelled: () => got.push('cancelled')});");
  // A dialog that reads the file gets path, content and filter index: the bytes of "hi" reach the
  // page as the Base64 text "aGk=".
  handler_.onFileDialogResult(7, {"open_file_dialog_callback",
                                  {Value(1), Value(true), Value("/c"), Value(browser::BinaryValue{{'h', 'i'}})}});
  eval("RODedurova.openFileDialog({onSuccess: f, onCancelled: () => got.push('cancelled')});");
  handler_.onFileDialogResult(7, {"open_file_dialog_callback", {Value(0), Value(false), Value(ListValue{})}});
  EXPECT_EQ(text("got.join('; ')"), R"(["/a","/b"] 2; /c aGk= 1; cancelled)");
}

TEST_F(ClientV8ExtensionHandlerTest, CustomEventsAndUpdateEventsReachTheWindow) {
  // The quote and bracket in this name must arrive as plain characters of the event's type and id
  // and not end a script string. Without a payload argument the detail has no payload member.
  handler_.onCustomEvent(context_, {"CustomEvent", {Value("ACCOUNT_DATA_EVENT\");alert(\"")}});
  eval("RODedurova.triggerUpdateEvent('E', 'p')");
  EXPECT_EQ(text("log.join('; ')"),
            R"(ACCOUNT_DATA_EVENT");alert(" {"id":"ACCOUNT_DATA_EVENT\");alert(\""}; E {"id":"E","payload":"p"})");
}

// Each argument goes under its own parameter's name, in the order the table gives.
TEST_F(ClientV8ExtensionHandlerTest, AWrapperOfTwoParametersSendsEachUnderItsName) {
  start("RODedurova.setStore('k', 'v')");
  EXPECT_EQ(last().args, (ListValue{Value("setStore"), Value(0), Value(R"({"key":"k","value":"v"})")}));
  // A missing trailing argument is left out of the JSON text, not sent as null.
  start("RODedurova.setStore('only')");
  EXPECT_EQ(last().args, (ListValue{Value("setStore"), Value(1), Value(R"({"key":"only"})")}));
}

// An answered call leaves the list; one that is not answered stays in it.
TEST_F(ClientV8ExtensionHandlerTest, AnAnsweredCallIsNoLongerPending) {
  start("RODedurova.getStore()");
  start("RODedurova.getStore()");
  answer(0, true, "[]");
  EXPECT_FALSE(handler_.takePendingCall(0).has_value());
  const auto open = handler_.takePendingCall(1);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->method, "getStore");
  // This is the context id SetUp installed with, not the browser id 7.
  EXPECT_EQ(open->contextId, 1);
  answer(2, false, "", DictionaryValue{});  // never made: ignored
  EXPECT_FALSE(handler_.takePendingCall(2).has_value());
}

// Releasing one page's context drops that page's calls only.
TEST_F(ClientV8ExtensionHandlerTest, AReleasedContextDropsOnlyItsOwnCalls) {
  // The second page is set up by hand, as install works only on the fixture's own context. It gets
  // its own context id 2 and browser id 8 but shares the handler.
  JSCContext* other = jsc_context_new();
  handler_.addContext(other, 2, 8, [this](ProcessMessage m) { sent_.push_back(m); });
  ui::JsValue bridge = ui::JsValue::adopt(jsc_context_evaluate(
      other, ui::ExtensionSource::bindNatives(ui::ExtensionSource::build(methods())).c_str(), -1));
  ui::JsValue otherBridge = bridge.call({handler_.makeNatives(other)});
  jsc_context_set_value(other, "RODedurova", otherBridge.get());
  // jsc_context_evaluate returns a new reference, and this result is not needed, so it is dropped
  // at once.
  g_object_unref(jsc_context_evaluate(
      other, "var outcome = 'pending'; RODedurova.getStore().then(v => { outcome = 'resolved'; });",
      -1));
  // Both pages draw ids from one counter: the other page's call got 0, so the next call, from the
  // first page, gets 1.
  ASSERT_EQ(last().arg(1), Value(0));
  start("RODedurova.getStore()");
  ASSERT_EQ(last().arg(1), Value(1));

  handler_.OnContextReleased(1);
  EXPECT_FALSE(handler_.takePendingCall(1).has_value()) << "the released page's call is gone";
  // This answer comes after the first page's release and must still settle the promise in the
  // other context.
  answer(0, true, "[]");
  ui::JsValue outcome = ui::JsValue::adopt(jsc_context_evaluate(other, "outcome", -1));
  EXPECT_EQ(outcome.stringValue(), "resolved") << "the other page's call was dropped";
  // The handler lets go of the context before the test gives up its own reference.
  handler_.OnContextReleased(2);
  g_object_unref(other);
}

TEST_F(ClientV8ExtensionHandlerTest, AReleasedContextLeavesNothingBehind) {
  start("RODedurova.getStore()");
  eval("RODedurova.setLogListener(1, function() { log.push('old listener'); });");
  handler_.OnContextReleased(1);
  answer(0, true, "[1]");
  handler_.onGameInstanceLog({"game_instance_log", {Value(1)}});
  // Only the handler has forgotten the page. The script context itself lives on, so its variables
  // can still show that neither the late answer nor the log message got through.
  EXPECT_EQ(text("outcome"), "pending");
  EXPECT_EQ(text("log.join()"), "");
  // The reloaded page's calls go on with the next id.
  install(2);
  start("RODedurova.getStore()");
  // The counter goes on across the release. Had it started again at 0, a late answer to the old
  // page's call could settle a call of the new page.
  EXPECT_EQ(last().arg(1), Value(1));
}

}  // namespace
