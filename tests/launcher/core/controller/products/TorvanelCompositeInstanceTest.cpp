/*
 * Checks how the composite instance shares work between a delivered (Lanyte) child and a store
 * (Uwp) child. Both children are scripted instances whose steps are counted, and the product type
 * in the ProductInfo model decides which one is active. There is no product thread: a test sets
 * the active type, builds the composite, makes a request and calls runStateMachine itself, on the
 * composite or on a single child. Changes of the active form are therefore visible only after the
 * children have been stepped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "launcher/core/controller/products/TorvanelCompositeInstance.h"
#include "launcher/core/model/ProductInfo.h"
#include "tests/launcher/core/controller/products/ScriptedInstance.h"
#include "tests/support/environment/LogCapture.h"

namespace controller {
namespace {

using model::ProductState;
using model::ProductType;

// Drops the whole model first, so no entry of an earlier call survives. With nullopt the product
// has no entry at all, which is different from having one with a default type.
void setActive(std::optional<ProductType> type) {
  model::ProductInfo::WriteAccess products;
  products.get() = model::ProductInfo();
  if (type)
    products.get().products["torvanel"].productType = *type;
}

// The composite with its unused step operations reachable.
struct Composite : TorvanelCompositeInstance {
  using TorvanelCompositeInstance::TorvanelCompositeInstance;
  using TorvanelCompositeInstance::installProduct;
  using TorvanelCompositeInstance::launchProduct;
  using TorvanelCompositeInstance::updateProductInfo;
};

class TorvanelCompositeInstanceTest : public ::testing::Test {
 protected:
  // The model outlives the fixture, so the entry is removed for the tests that follow.
  void TearDown() override { setActive(std::nullopt); }

  // The composite shares the fixture's children, which lets a test script them and read their
  // counters afterwards. A test that wants other children must replace lanyte_ or uwp_ before this
  // call.
  std::shared_ptr<Composite> make(bool withStore) {
    return std::make_shared<Composite>("torvanel", lanyte_, withStore ? uwp_ : nullptr);
  }

  testsupport::LogCapture log_;
  std::shared_ptr<ScriptedInstance> lanyte_ = std::make_shared<ScriptedInstance>();
  // The store child starts as not updatable in the UI while the delivered one starts as updatable,
  // which matches Lanyte being the active form.
  std::shared_ptr<ScriptedInstance> uwp_ =
      std::make_shared<ScriptedInstance>("torvanel", false, ProductType::Uwp);
};

TEST_F(TorvanelCompositeInstanceTest, WithoutAProductEntryNothingRunsAndRequestsAreRefused) {
  setActive(std::nullopt);
  const auto composite = make(true);
  composite->runStateMachine();
  // The sum covers both children: without a product type neither of them is stepped.
  EXPECT_EQ(lanyte_->updates + uwp_->updates, 0);
  EXPECT_FALSE(composite->requestStateChange(ProductState::InstallProduct));
  EXPECT_TRUE(log_.contains("Unknown Product Type [NULL], product maybe in unknown state"));
  EXPECT_EQ(composite->getInstallStatus(), 3);
  EXPECT_TRUE(log_.contains("No product info for the current product instance"));
}

TEST_F(TorvanelCompositeInstanceTest, TheActiveChildRunsFirstAndGetsTheRequestsAndQueries) {
  struct Case {
    ProductType active;
    ScriptedInstance* expected;
    ScriptedInstance* other;
  };
  for (const Case& c : {Case{ProductType::Lanyte, lanyte_.get(), uwp_.get()},
                        Case{ProductType::Uwp, uwp_.get(), lanyte_.get()}}) {
    setActive(c.active);
    const auto composite = make(true);
    // Different values for the two children show whose status the composite passes on.
    c.expected->installStatus = 1;
    c.other->installStatus = 0;
    EXPECT_EQ(composite->getInstallStatus(), 1);
    const int before = c.other->launches;
    auto future = composite->requestStateChange(ProductState::LaunchProduct);
    ASSERT_TRUE(future);
    for (int i = 0; i < 3; ++i)
      composite->runStateMachine();
    EXPECT_EQ(c.expected->launches, 1);
    EXPECT_EQ(c.other->launches, before);
    // The request reached only the active child, but the passes above also ran the other child's
    // own machine.
    EXPECT_GT(c.other->updates, 0) << "the inactive child is stepped too";
    c.expected->launches = 0;
  }
}

TEST_F(TorvanelCompositeInstanceTest, WithoutAStoreChildSwitchingDoesNothing) {
  setActive(ProductType::Uwp);
  const auto composite = make(false);
  // The composite has just the delivered child here. Asking for either form logs the same
  // mismatch, Lanyte against the active Uwp, which makes the count of two below.
  composite->switchProductType(ProductType::Uwp);
  composite->switchProductType(ProductType::Lanyte);
  EXPECT_EQ(log_.count("Associated product type [Lanyte] does not match active product type [Uwp]"),
            2u);
  // The active type names a child that is absent, so the request is refused instead of going to
  // the delivered child.
  EXPECT_FALSE(composite->requestStateChange(ProductState::InstallProduct));
  EXPECT_TRUE(log_.contains("Unknown Product Type [Uwp]"));
}

TEST_F(TorvanelCompositeInstanceTest, SwitchingToTheStoreCancelsTheDeliveredInstallFirst) {
  setActive(ProductType::Lanyte);
  const auto composite = make(true);
  const auto installer = std::make_shared<CountingInstaller>();
  // The installer has to be kept before the switch, since the cancel is expected to arrive at this
  // object.
  lanyte_->keepInstaller(installer);
  // An empty StepResult means the step has not finished, so the child stays in InstallProduct over
  // several passes and the switch meets a running install.
  lanyte_->onInstall = [] { return ProductInstance::StepResult(); };
  lanyte_->runStateMachine();
  lanyte_->requestStateChange(ProductState::InstallProduct);
  lanyte_->runStateMachine();
  lanyte_->runStateMachine();
  ASSERT_EQ(lanyte_->getState(), ProductState::InstallProduct);
  EXPECT_EQ(composite->getState(), ProductState::InstallProduct) << "the active child's";

  // The cancel happens inside this call: the installer's counter is checked before any child is
  // stepped again.
  composite->switchProductType(ProductType::Uwp);
  EXPECT_EQ(installer->cancels, 1);
  EXPECT_TRUE(log_.contains("Cancelled active install during product toggle"));
  // The toggles run in the children's next steps: the store child's first makes it active.
  uwp_->runStateMachine();
  uwp_->runStateMachine();
  EXPECT_TRUE(uwp_->isUiUpdatable());
  EXPECT_EQ(composite->activeProductType(), ProductType::Uwp);
  // The delivered child is still in its install when asked to toggle, which refuses it.
  EXPECT_TRUE(log_.contains("Illegal state change. Trying to interrupt InstallProduct"));
  for (int i = 0; i < 3; ++i)
    lanyte_->runStateMachine();
  EXPECT_EQ(lanyte_->getState(), ProductState::Idle) << "the cancel ended the install";
}

TEST_F(TorvanelCompositeInstanceTest, SwitchingToTheActiveUpdatableFormChangesNothing) {
  setActive(ProductType::Lanyte);
  const auto composite = make(true);
  composite->switchProductType(ProductType::Lanyte);
  EXPECT_TRUE(log_.contains("We've already set the product type to [Lanyte]"));
  for (int i = 0; i < 3; ++i)
    composite->runStateMachine();
  // The flags are the ones the children were built with, even after further passes.
  EXPECT_TRUE(lanyte_->isUiUpdatable());
  EXPECT_FALSE(uwp_->isUiUpdatable());
}

TEST_F(TorvanelCompositeInstanceTest, AnInstalledDeliveredFormIsMadeActiveAtStart) {
  setActive(ProductType::Uwp);
  // The starting point is turned round: the store form is active and updatable, the delivered one
  // is not. Both children are replaced before make(), because the composite takes the pointers it
  // finds then.
  lanyte_ = std::make_shared<ScriptedInstance>("torvanel", false);
  uwp_ = std::make_shared<ScriptedInstance>("torvanel", true, ProductType::Uwp);
  // Status 0 stands for an installed product, and initialize() finds it on the inactive child.
  lanyte_->installStatus = 0;
  const auto composite = make(true);
  composite->initialize();
  EXPECT_EQ(lanyte_->initialized, 1);
  EXPECT_EQ(uwp_->initialized, 1);
  for (int i = 0; i < 3; ++i)
    composite->runStateMachine();
  // initialize() only asks for the change; the passes above carried it out in the model and in
  // both flags.
  EXPECT_EQ(composite->activeProductType(), ProductType::Lanyte);
  EXPECT_TRUE(lanyte_->isUiUpdatable());
  EXPECT_FALSE(uwp_->isUiUpdatable());
}

TEST_F(TorvanelCompositeInstanceTest, CallbacksAndShutdownReachBothChildren) {
  setActive(ProductType::Lanyte);
  const auto composite = make(true);
  int launched = 0;
  // Set on the composite only, yet raised by the delivered child, so the count proves that the
  // composite handed it down.
  composite->setLaunchedCallback([&] { ++launched; });
  lanyte_->onLaunch = [this] {
    struct Notify : ScriptedInstance {
      static void call(ProductInstance& p) { static_cast<Notify&>(p).notifyLaunched(); }
    };
    Notify::call(*lanyte_);
    return MethodResult<void>();
  };
  auto launch = composite->requestStateChange(ProductState::LaunchProduct);
  for (int i = 0; i < 3; ++i)
    composite->runStateMachine();
  EXPECT_EQ(launched, 1);
  // Requested from the inactive child directly and not followed by a pass, so it is still open
  // when the composite shuts down and must be answered by that.
  auto pending = uwp_->requestStateChange(ProductState::RemoveProduct);
  composite->shutdown();
  EXPECT_EQ(pending->get().error->errorCode, MethodErrorCodes::SHUTTING_DOWN);
}

TEST_F(TorvanelCompositeInstanceTest, ItsOwnStepOperationsAreNotUsed) {
  setActive(ProductType::Lanyte);
  const auto composite = make(false);
  // An empty StepResult converts to false, so the first two report an unfinished step, whereas the
  // launch reports success. Each of the three calls logs the message once.
  EXPECT_FALSE(composite->updateProductInfo());
  EXPECT_FALSE(composite->installProduct());
  EXPECT_TRUE(composite->launchProduct().ok());
  EXPECT_EQ(log_.count("Product method should not be called"), 3u);
}

}  // namespace
}  // namespace controller
