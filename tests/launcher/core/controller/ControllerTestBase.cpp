/*
 * Surrounds a controller test with known conditions: fresh model stores, a fixed locale, and a
 * controller that is registered and started when the test asks for one. call() and errorOf() then
 * look methods up by name in that controller, so makeController() has to come first. TearDown
 * shuts the controller down before it lets go of what the controller shares with the test.
 */
#include "tests/launcher/core/controller/ControllerTestBase.h"

#include <cstdlib>

#include "launcher/core/model/Constants.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"

namespace controller {
namespace {

template <class T>
void reset() {
  typename T::WriteAccess access;
  access.get() = T();
}

}  // namespace

void resetControllerModels() {
  reset<model::LauncherSettings>();
  reset<model::Versions>();
  reset<model::GameInstances>();
  reset<model::Volumes>();
  reset<model::PersistentProductStates>();
  reset<model::ProductInfo>();
  reset<model::Constants>();
  reset<model::SystemInfo>();
  reset<model::quillmere_java::LauncherProfilesFile>();
}

void ControllerTestBase::SetUp() {
  PersistenceTestBase::SetUp();
  // These variables take precedence over LANG in the usual locale lookup. With them removed, the
  // Austrian German set below takes effect whatever the machine's own settings are.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
    unsetenv(name);
  setenv("LANG", "de_AT.UTF-8", 1);
  resetControllerModels();
}

void ControllerTestBase::TearDown() {
  // Null when the test made no controller or has already reset it.
  if (launcher_)
    launcher_->shutdown();
  launcher_.reset();
  products_.reset();
  netQueue_.reset();
  // The address is static and outlives the controller, so a test's value would reach the next
  // test.
  LauncherController::setUpdateManifestUrl(nullptr);
  PersistenceTestBase::TearDown();
}

void ControllerTestBase::makeController(ProductManager::InstanceFactory makeInstance) {
  products_ =
      std::make_shared<ProductManager>(faulty_, netQueue_, nullptr, dir_, std::move(makeInstance));
  launcher_ = std::make_shared<LauncherController>(faulty_, dir_, std::nullopt, std::nullopt,
                                                   products_, netQueue_, nullptr, nullptr, true);
  // Comes before start(), and before call(), which finds just the methods registered here.
  launcher_->registerMethods();
  launcher_->start();
}

MethodAnswer ControllerTestBase::call(const std::string& name, const std::string& parameters) {
  return runMethodCall(launcher_->findMethod(name), name, parameters);
}

std::string ControllerTestBase::errorOf(const std::string& name, const std::string& parameters) {
  const MethodAnswer answer = call(name, parameters);
  return answer.error ? std::string(answer.error->errorCodeName()) : std::string();
}

}  // namespace controller
