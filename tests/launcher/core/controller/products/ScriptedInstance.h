#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/core/controller/ProductInstance.h"

namespace controller {

// An installer whose controls are only counted, with the state a repair step looks at.
class CountingInstaller : public lanyte::Installer {
 public:
  std::int32_t getState() const override { return state.load(); }
  void pause() override { ++pauses; }
  void cancel() override { ++cancels; }
  void resume() override { ++resumes; }

  std::atomic<std::int32_t> state{0};
  std::atomic<int> pauses{0};
  std::atomic<int> cancels{0};
  std::atomic<int> resumes{0};
};

// A product instance whose steps are what the test sets, counted, on a manual monotonic clock
// that the machine's pacing sleep moves forward instead of waiting.
class ScriptedInstance : public ProductInstance {
 public:
  explicit ScriptedInstance(const std::string& productId = "torvanel", bool uiUpdatable = true,
                            model::ProductType type = model::ProductType::Lanyte)
      : ProductInstance(productId, uiUpdatable, type) {
    setClockForTesting([this] { return now.load(); },
                       [this](Clock::time_point until) {
                         if (until > now.load())
                           now = until;
                       });
  }
  ~ScriptedInstance() override { ProductInstance::shutdown(); }

  void initialize() override { ++initialized; }
  std::int32_t getInstallStatus() override { return installStatus; }

  // Makes `installer` the kept one (through makeInstaller).
  void keepInstaller(std::shared_ptr<lanyte::Installer> installer) {
    nextInstaller = std::move(installer);
    makeInstaller();
  }
  using ProductInstance::setInstallInProgress;

  std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
  std::atomic<int> updates{0}, installs{0}, repairs{0}, removes{0}, launches{0}, initialized{0};
  std::atomic<bool> lastRemoveSaveData{false};
  std::int32_t installStatus = 3;
  std::function<StepResult()> onInstall = [] { return MethodResult<void>(); };
  std::function<StepResult()> onRepair = [] { return MethodResult<void>(); };
  std::function<MethodResult<void>()> onLaunch = [] { return MethodResult<void>(); };
  std::shared_ptr<lanyte::Installer> nextInstaller;
  // What waitsForRequest answers: the current step waits only for a request.
  std::atomic<bool> waiting{false};

 protected:
  bool waitsForRequest() const override { return waiting; }
  StepResult updateProductInfo() override {
    ++updates;
    return MethodResult<void>();
  }
  StepResult installProduct() override {
    ++installs;
    return onInstall();
  }
  StepResult repairProduct() override {
    ++repairs;
    return onRepair();
  }
  StepResult removeProduct(bool removeSaveData) override {
    ++removes;
    lastRemoveSaveData = removeSaveData;
    return MethodResult<void>();
  }
  MethodResult<void> launchProduct() override {
    ++launches;
    return onLaunch();
  }
  InstallerResult createInstaller() override { return {std::nullopt, nextInstaller}; }
};

}  // namespace controller
