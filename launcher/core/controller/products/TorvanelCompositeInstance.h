#pragma once

#include <memory>
#include <optional>
#include <string>

#include "launcher/core/controller/ProductInstance.h"

namespace controller {

// The Torvanel game's instance, over its two forms: the delivered one (always present) and the
// store one (only where the platform offers it). The active form is the productType of the
// product's entry in the productInfo model, read anew each time; only the active child
// publishes into the UI models. Both children are stepped on every call, the active one first.
// Does no product work of its own: its own step operations are never called.
class TorvanelCompositeInstance : public ProductInstance {
 public:
  TorvanelCompositeInstance(const std::string& productId,
                            std::shared_ptr<ProductInstance> lanyteChild,
                            std::shared_ptr<ProductInstance> uwpChild);
  ~TorvanelCompositeInstance() override;

  void runStateMachine() override;
  std::optional<std::future<MethodResult<void>>> requestStateChange(
      model::ProductState requested) override;
  // Makes the delivered form active when it is installed and the store form is marked active,
  // then initializes the delivered child and the store child.
  void initialize() override;
  void shutdown() override;
  // The active child's; 3 when no form is active or its child is missing.
  std::int32_t getInstallStatus() override;
  // The active child's state, so that a launch in a child counts as one of the product.
  model::ProductState getState() const override;
  void setOpenMainWindowCallback(std::function<void()> callback) override;
  void setCanCloseCallback(std::function<void()> callback) override;
  void setLaunchedCallback(std::function<void()> callback) override;
  void setTelemetryCallback(TelemetryCallback callback) override;
  // Requests reach the children: each wakes the product thread itself.
  void setWakeCallback(std::function<void()> callback) override;
  // The sooner of the children's: both are stepped on every call.
  std::optional<Clock::duration> nextPassIn() const override;
  std::optional<std::string> getStoreId() const override;
  std::optional<std::string> getSecondStoreId() const override;

  // The active form from the product's entry; none (logged) without an entry.
  [[nodiscard]] std::optional<model::ProductType> activeProductType() const;
  // Switches the active form: cancels an install of the form being left (and waits for it),
  // then asks both children to toggle their UI updates in their next steps.
  void switchProductType(model::ProductType target);

 protected:
  StepResult updateProductInfo() override;
  StepResult installProduct() override;
  StepResult repairProduct() override;
  StepResult removeProduct(bool removeSaveData) override;
  StepResult toggleUiUpdate() override;
  MethodResult<void> launchProduct() override;
  InstallerResult createInstaller() override;

 private:
  // The child of the active form, or null.
  [[nodiscard]] ProductInstance* activeChild() const;
  template <class Call>
  void forEachChild(Call&& call) const;

  std::shared_ptr<ProductInstance> lanyteChild_;
  std::shared_ptr<ProductInstance> uwpChild_;
};

}  // namespace controller
