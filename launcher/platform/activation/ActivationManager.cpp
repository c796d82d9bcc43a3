/*
 * Answers requests for an activation manager through the factory set for testing, or with null and
 * a failure status when none is set.
 */
#include "launcher/platform/activation/ActivationManager.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex factoryLock;
ActivationManager::Factory& testFactory() {
  static ActivationManager::Factory factory;  // guarded by factoryLock
  return factory;
}

}  // namespace

ActivationManager::~ActivationManager() = default;

std::shared_ptr<ActivationManager> ActivationManager::create(std::int32_t& status) {
  // Held while the factory runs: a factory that called back into create() or
  // setFactoryForTesting() would deadlock.
  std::lock_guard held(factoryLock);
  if (testFactory())
    return testFactory()(status);
  status = kClassNotRegistered;
  return nullptr;
}

void ActivationManager::setFactoryForTesting(Factory factory) {
  std::lock_guard held(factoryLock);
  testFactory() = std::move(factory);
}

}  // namespace platform
