/*
 * Drives a real ProductManager against different store installers and checks which products get an
 * instance and what is saved about them. The fixture resets the shared models before each test,
 * and make() builds the manager with the production instance factory around the store it is given.
 * Tests then ask the manager for actions directly, or start its run thread and poll the state file
 * it writes. A manager is shut down before it is replaced or destroyed, so its work has ended when
 * the next one or the base teardown takes over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/controller/products/ProductInstanceFactory.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"
#include "tests/support/store/ScriptedStoreInstaller.h"

namespace controller {
namespace {

template <class Model>
void reset() {
  // The access lives until the function returns, so the assignment happens under it. A
  // default-constructed model replaces the old content as a whole.
  typename Model::WriteAccess access;
  access.get() = Model();
}

// The product manager with the production instance factory, on a store installer of the
// test's choice.
class ProductManagerStoreTest : public PersistenceTestBase {
 protected:
  void SetUp() override {
    // The base goes first. The models are reached without an object of this fixture, so what an
    // earlier test left in them would otherwise show up here.
    PersistenceTestBase::SetUp();
    reset<model::ProductInfo>();
    reset<model::PersistentProductStates>();
    reset<model::GameInstances>();
    reset<model::LauncherSettings>();
  }
  void TearDown() override {
    // A test that never called make() has no manager. The manager must be gone before the base
    // takes its part of the environment down.
    if (manager_)
      manager_->shutdown();
    manager_.reset();
    PersistenceTestBase::TearDown();
  }

  ProductManager& make(std::shared_ptr<lanyte::IWinStoreInstaller> store) {
    // A test may call make() repeatedly. The assignment below destroys the old manager only after
    // the new one is built, so the old one has to be shut down here first.
    if (manager_)
      manager_->shutdown();
    manager_ = std::make_unique<ProductManager>(
        real_, nullptr, nullptr, dir_,
        makeProductInstanceFactory(real_, {}, [] { return std::string(); }), std::move(store));
    return *manager_;
  }

  std::unique_ptr<ProductManager> manager_;
};

TEST_F(ProductManagerStoreTest, TheStoreEditionHasAnInstanceOnlyWhereTheStoreIsSupported) {
  const std::string missing = "Failed to find product instance corvane";
  const struct {
    const char* what;
    std::shared_ptr<lanyte::IWinStoreInstaller> store;
    bool hasInstance;
  } cases[] = {
      {"this platform's store (none given)", nullptr, false},
      {"the empty store", std::make_shared<lanyte::EmptyWinStoreInstaller>(), false},
      {"a store that reports no support",
       std::make_shared<testsupport::ScriptedStoreInstaller>(false), false},
      {"a supported store", std::make_shared<testsupport::ScriptedStoreInstaller>(true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing over the cases, so each case compares against its own starting count.
    const std::size_t before = timesLogged(missing);
    ProductManager& manager = make(c.store);
    const auto answer = manager.requestAction("corvane", model::ProductState::UpdateProductInfo);
    EXPECT_EQ(answer.has_value(), c.hasInstance);
    // The missing instance is reported exactly once per refused request, and not at all when the
    // store is supported.
    EXPECT_EQ(timesLogged(missing) - before, c.hasInstance ? 0u : 1u);
    EXPECT_TRUE(manager.requestAction("torvanel", model::ProductState::UpdateProductInfo))
        << "the delivered game has its instance whatever the store";
    model::ProductInfo::WriteAccess products;
    EXPECT_EQ(products.peek().products.count("corvane"), 1u) << "listed, with or without instance";
  }
}

TEST_F(ProductManagerStoreTest, TheManagerInitialisesItsStoreOnceBeforeTheInstances) {
  auto store = std::make_shared<testsupport::ScriptedStoreInstaller>(true);
  make(store);
  // Nothing has been requested yet, so these entries come from building the manager alone.
  const auto journal = store->journal();
  // front() on an empty journal would be undefined, hence the fatal check.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front(), "initialize");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "initialize"), 1);
}

TEST_F(ProductManagerStoreTest, TheStoreEditionsUpdateCheckIsKeptInTheProductStatesFile) {
  // The store has the edition installed (the last state it reported is Succeeded) under the
  // store id of the build settings: only an installed product is asked about updates.
  auto store = std::make_shared<testsupport::ScriptedStoreInstaller>(true);
  // The script and the installation below must use the same id as the instance, so it is read from
  // the settings rather than written out.
  const std::string storeId = storeEditionSettings().storeId;
  store->setInstalled(true);
  lanyte::ProductState installed;
  installed.state = model::DownloadState::Succeeded;
  store->setScript(storeId, {installed});
  store->startInstall(storeId, std::nullopt, 0).get();
  ProductManager& manager = make(store);
  // Taken before the run thread starts. Together with the time taken after the file was seen, it
  // brackets the moment of the check in whole seconds.
  const std::int64_t before = std::time(nullptr);
  manager.loadProductStates({});
  manager.startRunThread();
  const auto file = dir_ / "launcher_product_state.json";
  // The file does not exist until the first save, which may come late on a loaded machine.
  ASSERT_TRUE(eventually([&] {
    // The existence test comes first, so that a file not yet written is not parsed.
    return exists(file) && parse(readText(file))["products"].isMember("corvane");
  })) << readText(file);
  const std::int64_t after = std::time(nullptr);
  const Json::Value written = parse(readText(file));
  const std::int64_t seconds = written["products"]["corvane"]["lastEpochTimeUpdateCheck"].asInt64();
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // The whole document is compared, so an additional product or field fails the test. The time is
  // stored as a signed 64-bit number because Json::Value equality also compares number types.
  Json::Value expected;
  expected["version"] = 0;
  expected["products"]["corvane"]["lastEpochTimeUpdateCheck"] = Json::Int64(seconds);
  EXPECT_EQ(written, expected) << readText(file);
}

}  // namespace
}  // namespace controller
