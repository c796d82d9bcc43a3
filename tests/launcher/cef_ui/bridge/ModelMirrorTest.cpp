/*
 * Drives a ui::ModelMirror with update messages and checks both places they land: the C++ model
 * stores and the page's appData object. A message is a flat list in which section names and JSON
 * texts alternate. With a page bound, a known section is applied and announced by its event before
 * the next one is touched. Without a page only the stores change, and a later bind fills appData
 * from them without raising events. The stores do not belong to the mirror, so the fixture resets
 * the two used here before each test.
 */
#include <gtest/gtest.h>

#include "launcher/cef_ui/bridge/ModelMirror.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/RegisterModelTypes.h"
#include "launcher/core/model/quillmere_java/Users.h"
#include "tests/launcher/cef_ui/bridge/JscFixture.h"

namespace {

using browser::ListValue;
using browser::Value;

// The page's side of the events: each records what "appData" shows when it arrives.
class ModelMirrorTest : public JscFixture {
 protected:
  void SetUp() override {
    model::registerModelTypes();
    // Both stores outlive a single test, so a value written earlier, such as selectedUserId "u1",
    // would otherwise show up in the first event of the next test.
    model::DownloadQueue::WriteAccess().get() = model::DownloadQueue{};
    model::quillmere_java::Users::WriteAccess().get() = model::quillmere_java::Users{};
    eval(R"(var events = [];
      var RODedurova = { triggerUpdateEvent(name) {
        events.push(name + " " + (appData.downloads.current || []).join("+") + " " + appData.users.selectedUserId);
      } };)");
  }
  std::string events() { return text("events.join('; ')"); }

  ui::ModelMirror mirror_;
};

const ListValue kDownloadsAndUsers = {Value("downloads"), Value(R"({"current": ["a"]})"),
                                      Value("users"), Value(R"({"selectedUserId": "u1"})")};

// The order shows in the blank after the first "a": when the downloads event runs, selectedUserId
// is still empty, and only the second event reads "u1". Writing both models first and raising the
// events afterwards would print u1 twice.
TEST_F(ModelMirrorTest, EachEventSeesItsModelNewAndTheLaterOnesOld) {
  mirror_.bind(context_);
  mirror_.applyModelUpdate(kDownloadsAndUsers);
  EXPECT_EQ(events(), "coreEvent.downloads a ; coreEvent.users a u1");
  EXPECT_EQ(model::quillmere_java::Users::WriteAccess().peek().selectedUserId, "u1");
}

TEST_F(ModelMirrorTest, SectionsAreAppliedWhateverElseTheMessageHolds) {
  mirror_.bind(context_);
  // The same value again still raises the event; an unknown section is skipped; text that is
  // not JSON still replaces the model (with what could be read: nothing).
  mirror_.applyModelUpdate(kDownloadsAndUsers);
  mirror_.applyModelUpdate({Value("nosuchmodel"), Value("{}"), Value("users"),
                            Value(R"({"selectedUserId": "u1"})"), Value("downloads"), Value("{not json")});
  mirror_.applyModelUpdate({});
  EXPECT_EQ(events(), "coreEvent.downloads a ; coreEvent.users a u1; coreEvent.users a u1; "
                      "coreEvent.downloads  u1");
}

TEST_F(ModelMirrorTest, UpdatesBeforeThePageReachTheStoresAndThePageStartsWithThem) {
  mirror_.applyModelUpdate(kDownloadsAndUsers);
  mirror_.bind(context_);
  EXPECT_EQ(events(), "");
  EXPECT_EQ(text("appData.users.selectedUserId"), "u1");
  EXPECT_EQ(text("appData.downloads.current[0]"), "a");
}

TEST_F(ModelMirrorTest, AReloadedPageGetsEachEventOnce) {
  mirror_.bind(context_);
  mirror_.release();
  mirror_.applyModelUpdate(kDownloadsAndUsers);
  EXPECT_EQ(events(), "") << "no page, no events";
  mirror_.bind(context_);
  mirror_.applyModelUpdate({Value("users"), Value(R"({"selectedUserId": "u2"})")});
  EXPECT_EQ(events(), "coreEvent.users a u2");
}

// Assigning 5 to appData.users takes that property away from the mirror: the update still reaches
// the C++ store and still raises its event, but neither the 5 nor the detached object in kept
// changes.
TEST_F(ModelMirrorTest, APagePropertyReplacedByThePageIsNotWrittenAgain) {
  mirror_.bind(context_);
  eval("var kept = appData.users; appData.users = 5;");
  eval("RODedurova.triggerUpdateEvent = function(name) { events.push(name + ' ' + appData.users); };");
  mirror_.applyModelUpdate({Value("users"), Value(R"({"selectedUserId": "u3"})")});
  EXPECT_EQ(events(), "coreEvent.users 5");
  EXPECT_EQ(model::quillmere_java::Users::WriteAccess().peek().selectedUserId, "u3");
  EXPECT_EQ(text("kept.selectedUserId"), "") << "the old object is the mirror's no more";
}

TEST_F(ModelMirrorTest, PageObjectsKeepTheirIdentityAcrossUpdates) {
  mirror_.bind(context_);
  eval("var downloads = appData.downloads;");
  mirror_.applyModelUpdate(kDownloadsAndUsers);
  EXPECT_TRUE(eval("appData.downloads === downloads && downloads.current[0] === 'a'").boolValue());
}

}  // namespace
