#pragma once

#include <memory>
#include <string>

#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/ProductManager.h"
#include "tests/launcher/core/utils/PersistenceTestBase.h"

namespace controller {

// Resets the process-wide model stores the controller touches to their defaults.
void resetControllerModels();

// A fresh temporary HOME and work directory with the models reset; makeController() builds the
// browser-process controller over them (through the fault-injecting filesystem), as start-up
// does, with a product manager and the network queue of `netQueue_` (none unless set).
class ControllerTestBase : public PersistenceTestBase {
 protected:
  void SetUp() override;
  void TearDown() override;

  void makeController(ProductManager::InstanceFactory makeInstance = {});
  MethodAnswer call(const std::string& name, const std::string& parameters = "{}");
  // The call's error code name, or "" when it succeeded.
  std::string errorOf(const std::string& name, const std::string& parameters = "{}");

  std::shared_ptr<varnok::net::NetQueue> netQueue_;  // set before makeController to use one
  std::shared_ptr<ProductManager> products_;
  std::shared_ptr<LauncherController> launcher_;
};

}  // namespace controller
