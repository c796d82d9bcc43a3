// "saveSkin" and "deleteSkin", and the methods' checks before any request.

#include <gtest/gtest.h>

#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "tests/launcher/core/controller/skins/SkinTestBase.h"

namespace controller {
namespace {

using namespace std::chrono_literals;

// The fixture adds no fake services: these tests work on the stored skins and the method table
// alone.
class SkinMethodsTest : public SkinTestBase {};

TEST_F(SkinMethodsTest, NewSkinsTakeTheNextFreeIdAndIdsAreNotReusedInARun) {
  // The file is written before the manager is made, because init() is what takes the stored ids
  // into account.
  writeText(skinsFile(), R"({"skin_1":{"id":"skin_1"},"skin_2":{"id":"skin_2"}})");
  makeManager({.saveDelay = 50ms});
  const auto third = manager_->saveSkin(skinData(customSkin("", "data:image/png;base64,QQ==")));
  ASSERT_TRUE(third.value);
  EXPECT_EQ(third.value->id, "skin_3");
  EXPECT_FALSE(third.value->created.empty());
  EXPECT_EQ(third.value->created, third.value->updated);
  // Deleting the highest id is the telling case. Counting from the skins that are left would give
  // "skin_3" again, but the next save must give "skin_4", so that an old reference never points to
  // a different skin.
  ASSERT_FALSE(manager_->deleteSkin(skinReference("skin_3")).error);
  const auto fourth = manager_->saveSkin(skinData(customSkin("", "data:image/png;base64,QQ==")));
  ASSERT_TRUE(fourth.value);
  EXPECT_EQ(fourth.value->id, "skin_4");
  EXPECT_EQ(storedCustomSkins().count("skin_3"), 0u);
}

TEST_F(SkinMethodsTest, SavingAGivenIdReplacesTheWholeRecordAndSetsOnlyUpdated) {
  makeManager({.saveDelay = 50ms});
  auto skin = customSkin("mine", "data:image/png;base64,QQ==");
  skin.name = "First";
  ASSERT_TRUE(manager_->saveSkin(skinData(skin)).value);
  // The second save has no name. If the records were merged, "First" would still be there.
  skin.name.reset();
  skin.created = "1999-01-01T00:00:00.000Z";
  const auto saved = manager_->saveSkin(skinData(skin));
  ASSERT_TRUE(saved.value);
  const auto stored = storedCustomSkins().at("mine");
  EXPECT_FALSE(stored.name) << "the whole record was replaced";
  EXPECT_EQ(stored.created, "1999-01-01T00:00:00.000Z");
  // The skin was sent with the 2020 time from customSkin, so a different value shows that saving
  // set it, while `created` stayed as sent.
  EXPECT_NE(stored.updated, "2020-01-01T00:00:00.000Z");
}

TEST_F(SkinMethodsTest, OnlyStoredCustomSkinsCanBeDeleted) {
  makeManager({.saveDelay = 50ms});
  // Two ids of default skins and one that does not exist get the same answer, since only the
  // custom skins are searched.
  for (const char* id : {"harth", "wenna", "nothing"}) {
    const auto answer = manager_->deleteSkin(skinReference(id));
    ASSERT_TRUE(answer.error) << id;
    EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::CANNOT_DELETE_FILE);
    EXPECT_EQ(answer.error->errorMessage,
              std::string("Can't delete custom skin '") + id + "', it doesn't exist");
  }
  model::quillmere_java::Skins::WriteAccess skins;
  EXPECT_EQ(skins.peek().defaultSkins.size(), 2u);
}

TEST_F(SkinMethodsTest, ACustomSkinMayShareTheIdOfADefaultOne) {
  makeManager({.saveDelay = 50ms});
  ASSERT_TRUE(manager_->saveSkin(skinData(customSkin("harth", "data:image/png;base64,QQ=="))).value);
  // Saving answers before the file is written, which follows after the delay of 50 ms, so the test
  // waits for the first write to be done.
  ASSERT_TRUE(eventually([&] { return writes() == 1; }));
  const Json::Value written = parse(readText(skinsFile()));
  EXPECT_EQ(written["harth"]["skinImage"].asString(), "data:image/png;base64,QQ==");
  model::quillmere_java::Skins::WriteAccess skins;
  // Default and custom skins live in separate maps, so the custom "harth" does not hide or change
  // the default one.
  EXPECT_EQ(skins.peek().defaultSkins.at("harth").name, std::optional<std::string>("Harth"));
}

TEST_F(SkinMethodsTest, RegisteredMethodsAnswerEmptyControllerOnceTheManagerIsGone) {
  BaseController table;
  // With no manager behind them the methods are still registered and can be found; the error comes
  // when they are called.
  SkinManager::registerMethods(table, nullptr);
  for (const char* name : {"getCapes", "saveSkin", "deleteSkin", "getActiveSkin", "activateSkin"}) {
    const auto method = table.findMethod(name);
    ASSERT_TRUE(method) << name;
    // Saving and deleting stay off the worker, while the three methods that may have to wait for
    // the services run on it.
    EXPECT_EQ(method->runsOnWorker(), std::string(name) != "saveSkin" && std::string(name) != "deleteSkin")
        << name;
    const MethodAnswer answer = runMethodCall(method, name, "{}");
    ASSERT_TRUE(answer.error) << name;
    EXPECT_EQ(answer.error->errorCode, MethodErrorCodes::EMPTY_CONTROLLER) << name;
  }
}

}  // namespace
}  // namespace controller
