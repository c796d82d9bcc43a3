/*
 * Puts one product instance in front of two children and passes requests, status and state queries
 * to the one whose type the productInfo model names. The type is read again for each call and not
 * cached, so a change in the model redirects the next call. Callbacks, initialization and shutdown
 * go to both children. A switch of form does not write the model here: it cancels the install of
 * the form being left and then requests UI toggles from the children. Either child may be null.
 */
#include "launcher/core/controller/products/TorvanelCompositeInstance.h"

#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/EnumTypeInfo.h"

namespace controller {
namespace {

using model::ProductState;
using model::ProductType;

void logUnusedMethod() {
  QUILL_LOG_BREADCRUMB(Error, product) << "Product method should not be called";
}

// A paused install counts as well, since the delivered child can stay in the install or repair
// state while its installer waits to be resumed.
bool isInstalling(const ProductInstance& child) {
  const ProductState state = child.getState();
  return state == ProductState::InstallProduct || state == ProductState::RepairProduct;
}

// Cancels the child's running install and waits until the cancel was taken.
void cancelInstall(ProductInstance& child) {
  if (!isInstalling(child))
    return;
  if (auto cancelled = child.requestStateChange(ProductState::CancelInstall))
    cancelled->wait();
  QUILL_LOG_BREADCRUMB(Info, product) << "Cancelled active install during product toggle";
}

}  // namespace

// The base class is initialized before the members, so uwpChild has not been moved from yet when
// it decides the product type.
TorvanelCompositeInstance::TorvanelCompositeInstance(const std::string& productId,
                                                     std::shared_ptr<ProductInstance> lanyteChild,
                                                     std::shared_ptr<ProductInstance> uwpChild)
    : ProductInstance(productId, false, uwpChild ? ProductType::LanyteAndUwp : ProductType::Lanyte),
      lanyteChild_(std::move(lanyteChild)),
      uwpChild_(std::move(uwpChild)) {}

// Releases the delivered child first. Left to the language, the members would go in reverse order
// of declaration, the store child first.
TorvanelCompositeInstance::~TorvanelCompositeInstance() {
  lanyteChild_.reset();
  uwpChild_.reset();
}

// Visits the delivered child first and skips a missing one. The method is const, yet the call gets
// a modifiable child, because a const shared_ptr does not make its target const.
template <class Call>
void TorvanelCompositeInstance::forEachChild(Call&& call) const {
  if (lanyteChild_)
    call(*lanyteChild_);
  if (uwpChild_)
    call(*uwpChild_);
}

// Returns a copy, and the model access ends with the call. The entry can change right afterwards,
// so a caller that needs one consistent answer reads it once and keeps it.
std::optional<ProductType> TorvanelCompositeInstance::activeProductType() const {
  model::ProductInfo::WriteAccess products;
  const auto& entries = products.peek().products;
  const auto entry = entries.find(productId());
  if (entry == entries.end()) {
    QUILL_LOG_BREADCRUMB(Warning, product) << "No product info for the current product instance";
    return std::nullopt;
  }
  return entry->second.productType;
}

// Null for a missing entry, a missing child and any type other than the two tested; LanyteAndUwp,
// for example, matches neither.
ProductInstance* TorvanelCompositeInstance::activeChild() const {
  const auto active = activeProductType();
  if (active == ProductType::Lanyte)
    return lanyteChild_.get();
  if (active == ProductType::Uwp)
    return uwpChild_.get();
  return nullptr;
}

// The type is read once, so a change during the pass cannot step one child twice and skip the
// other. Without an entry, or with another type, neither child is stepped.
void TorvanelCompositeInstance::runStateMachine() {
  const auto active = activeProductType();
  if (active == ProductType::Lanyte) {
    if (lanyteChild_)
      lanyteChild_->runStateMachine();
    else
      QUILL_LOG_BREADCRUMB(Warning, product)
          << "Trying to run lanyte product instance when the product is empty";
    if (uwpChild_)
      uwpChild_->runStateMachine();
  } else if (active == ProductType::Uwp) {
    if (uwpChild_)
      uwpChild_->runStateMachine();
    else
      QUILL_LOG_BREADCRUMB(Warning, product)
          << "Trying to run uwp product instance when the product is empty";
    if (lanyteChild_)
      lanyteChild_->runStateMachine();
  }
}

// When the active form has no child, the request is not passed to the other one; it is logged and
// the caller gets no future.
std::optional<std::future<MethodResult<void>>> TorvanelCompositeInstance::requestStateChange(
    ProductState requested) {
  const auto active = activeProductType();
  if (active == ProductType::Lanyte && lanyteChild_)
    return lanyteChild_->requestStateChange(requested);
  if (active == ProductType::Uwp && uwpChild_)
    return uwpChild_->requestStateChange(requested);
  QUILL_LOG_BREADCRUMB(Error, product)
      << "Unknown Product Type [" << (active ? reflection::enumName(*active) : "NULL") << "]"
      << ", product maybe in unknown state";
  return std::nullopt;
}

// An installed delivered form takes over from another active type, and this is requested before
// the children are initialized. With Uwp active, a delivered status of 3 leaves Uwp in place and
// any other status asks for the switch.
void TorvanelCompositeInstance::initialize() {
  const auto active = activeProductType();
  if (active && *active != ProductType::Lanyte && lanyteChild_ &&
      lanyteChild_->getInstallStatus() != 3) {
    switchProductType(ProductType::Lanyte);
  }
  forEachChild([](ProductInstance& child) { child.initialize(); });
}

void TorvanelCompositeInstance::shutdown() {
  forEachChild([](ProductInstance& child) { child.shutdown(); });
  ProductInstance::shutdown();
}

std::int32_t TorvanelCompositeInstance::getInstallStatus() {
  ProductInstance* child = activeChild();
  return child ? child->getInstallStatus() : 3;
}

ProductState TorvanelCompositeInstance::getState() const {
  const ProductInstance* child = activeChild();
  return child ? child->getState() : ProductInstance::getState();
}

// The callback is passed on by copy, not moved, because a move into the first child would leave
// the second with an empty one. The setters below follow the same rule.
void TorvanelCompositeInstance::setOpenMainWindowCallback(std::function<void()> callback) {
  forEachChild([&](ProductInstance& child) { child.setOpenMainWindowCallback(callback); });
}

void TorvanelCompositeInstance::setCanCloseCallback(std::function<void()> callback) {
  forEachChild([&](ProductInstance& child) { child.setCanCloseCallback(callback); });
}

void TorvanelCompositeInstance::setLaunchedCallback(std::function<void()> callback) {
  forEachChild([&](ProductInstance& child) { child.setLaunchedCallback(callback); });
}

void TorvanelCompositeInstance::setTelemetryCallback(TelemetryCallback callback) {
  forEachChild([&](ProductInstance& child) { child.setTelemetryCallback(callback); });
}

void TorvanelCompositeInstance::setWakeCallback(std::function<void()> callback) {
  forEachChild([&](ProductInstance& child) { child.setWakeCallback(callback); });
}

// A child with no pass due is skipped. Waits of 5 s and 2 s give 2 s, none and 5 s give 5 s, and
// two empty answers give none.
std::optional<ProductInstance::Clock::duration> TorvanelCompositeInstance::nextPassIn() const {
  std::optional<Clock::duration> soonest;
  forEachChild([&](const ProductInstance& child) {
    const auto due = child.nextPassIn();
    if (due && (!soonest || *due < *soonest))
      soonest = due;
  });
  return soonest;
}

// Asks the store child whichever form is active, since only that child has store ids to give.
std::optional<std::string> TorvanelCompositeInstance::getStoreId() const {
  return uwpChild_ ? uwpChild_->getStoreId() : std::nullopt;
}

std::optional<std::string> TorvanelCompositeInstance::getSecondStoreId() const {
  return uwpChild_ ? uwpChild_->getSecondStoreId() : std::nullopt;
}

void TorvanelCompositeInstance::switchProductType(ProductType target) {
  const auto active = activeProductType();
  if (!active) {
    QUILL_LOG(Warning) << "Unknown active product state!";
    return;
  }
  // Without a store child there is nothing to switch to, so a call ends here whatever the target;
  // a mismatch in the model is only logged.
  if (!uwpChild_) {
    if (*active != ProductType::Lanyte)
      QUILL_LOG(Warning) << "Associated product type [" << "Lanyte" << "]"
                         << " does not match active product type ["
                         << reflection::enumName(*active) << "]";
    return;
  }
  // Being on the target already is enough only if its child is UI updatable. Otherwise the code
  // goes on, so that the toggles below bring the children in line with the model.
  if (*active == target) {
    QUILL_LOG(Info) << "We've already set the product type to [" << reflection::enumName(target)
                    << "]";
    const ProductInstance* child =
        target == ProductType::Lanyte ? lanyteChild_.get() : uwpChild_.get();
    if (child && child->isUiUpdatable())
      return;
    QUILL_LOG(Warning)
        << "We're already on the product type, but it isn't ui updatable. State mismatches!";
  }
  if (target == ProductType::Lanyte) {
    if (!lanyteChild_) {
      QUILL_LOG_REPORT(Error) << "Lanyte instance isn't optional. Oh no!";
      return;
    }
    // The install is cancelled before any toggle is requested, so the form being left is no longer
    // installing when the other takes over. Each toggle is guarded by isUiUpdatable(), because
    // asking a child that is already in the wanted state would flip it the wrong way. The returned
    // futures are not waited for.
    cancelInstall(*uwpChild_);
    if (!lanyteChild_->isUiUpdatable())
      lanyteChild_->requestStateChange(ProductState::ToggleUiUpdate);
    if (uwpChild_->isUiUpdatable())
      uwpChild_->requestStateChange(ProductState::ToggleUiUpdate);
  } else if (target == ProductType::Uwp) {
    // The delivered child may be missing on this path, whereas the store child was checked above.
    if (lanyteChild_)
      cancelInstall(*lanyteChild_);
    if (!uwpChild_->isUiUpdatable())
      uwpChild_->requestStateChange(ProductState::ToggleUiUpdate);
    if (lanyteChild_ && lanyteChild_->isUiUpdatable())
      lanyteChild_->requestStateChange(ProductState::ToggleUiUpdate);
  } else {
    QUILL_LOG_BREADCRUMB(Error, product)
        << "Switching to product type [" << reflection::enumName(target) << "] is unsupported.";
  }
}

// This and the following overrides do no work: each logs the call and returns an empty result,
// since the children carry out their own steps.
ProductInstance::StepResult TorvanelCompositeInstance::updateProductInfo() {
  logUnusedMethod();
  return std::nullopt;
}

ProductInstance::StepResult TorvanelCompositeInstance::installProduct() {
  logUnusedMethod();
  return std::nullopt;
}

ProductInstance::StepResult TorvanelCompositeInstance::repairProduct() {
  logUnusedMethod();
  return std::nullopt;
}

ProductInstance::StepResult TorvanelCompositeInstance::removeProduct(bool) {
  logUnusedMethod();
  return std::nullopt;
}

ProductInstance::StepResult TorvanelCompositeInstance::toggleUiUpdate() {
  logUnusedMethod();
  return std::nullopt;
}

MethodResult<void> TorvanelCompositeInstance::launchProduct() {
  logUnusedMethod();
  return {};
}

InstallerResult TorvanelCompositeInstance::createInstaller() {
  logUnusedMethod();
  return {};
}

}  // namespace controller
