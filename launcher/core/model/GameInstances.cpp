/*
 * Searches the instances from front to back with small predicates for the id or product id, so the
 * first match wins. The public finders return pointers into the vector, and the operations that
 * change a state or read a product id build on them. Adding or removing an instance can invalidate
 * such pointers, so look the instance up again afterwards.
 */
#include "launcher/core/model/GameInstances.h"

#include <algorithm>
#include <atomic>

namespace model {
namespace {

// One counter per run: ids are unique within a run of the launcher and never stored. Atomic,
// because some callers take an id outside the store's lock.
std::atomic<uint32_t>& instanceIdCounter() {
  // Starting at 1 leaves 0, the default id of a GameInstance, free to mean that no instance is
  // known yet.
  static std::atomic<uint32_t> counter{1};
  return counter;
}

// The return type follows the vector: a const one yields a pointer to const, so one template
// serves both overloads of each finder.
template <typename Instances, typename Predicate>
auto findFirst(Instances& instances, Predicate predicate) -> decltype(&instances.front()) {
  const auto it = std::find_if(instances.begin(), instances.end(), predicate);
  return it == instances.end() ? nullptr : &*it;
}

auto hasId(uint32_t id) {
  return [id](const GameInstance& instance) { return instance.id == id; };
}

auto hasProductId(const std::string& productId) {
  // Captures the product id by reference, so the predicate must not outlive the caller's string;
  // hasId copies its number instead.
  return [&productId](const GameInstance& instance) {
    return instance.productId && *instance.productId == productId;
  };
}

template <typename Predicate>
bool eraseFirst(std::vector<GameInstance>& instances, Predicate predicate) {
  const auto it = std::find_if(instances.begin(), instances.end(), predicate);
  if (it == instances.end()) return false;
  // Moves the later instances one place forward, so pointers to them no longer name the same
  // instance.
  instances.erase(it);
  return true;
}

}  // namespace

void GameInstances::createInstance(const std::string& productId) {
  if (findByProductId(productId) != nullptr) return;
  GameInstance& instance = instances.emplace_back();
  instance.id = nextInstanceId();
  instance.state = GameInstanceState::Waiting;
  instance.productId = productId;
}

GameInstance* GameInstances::findById(uint32_t id) { return findFirst(instances, hasId(id)); }

const GameInstance* GameInstances::findById(uint32_t id) const {
  return findFirst(instances, hasId(id));
}

GameInstance* GameInstances::findByProductId(const std::string& productId) {
  return findFirst(instances, hasProductId(productId));
}

const GameInstance* GameInstances::findByProductId(const std::string& productId) const {
  return findFirst(instances, hasProductId(productId));
}

std::optional<std::string> GameInstances::getProductId(uint32_t id) const {
  const GameInstance* instance = findById(id);
  // An unknown id and an instance without a product id both give none, so the result does not tell
  // them apart.
  if (instance == nullptr) return std::nullopt;
  return instance->productId;
}

bool GameInstances::hasInstanceInState(GameInstanceState state) const {
  return std::any_of(instances.begin(), instances.end(),
                     [state](const GameInstance& instance) { return instance.state == state; });
}

uint32_t GameInstances::nextInstanceId() {
  // Returns the value before the addition, so the first calls give 1, 2 and 3. Relaxed order is
  // enough because only the uniqueness of the number matters, not the order of other memory.
  return instanceIdCounter().fetch_add(1, std::memory_order_relaxed);
}

bool GameInstances::removeById(uint32_t id) { return eraseFirst(instances, hasId(id)); }

bool GameInstances::removeByProductId(const std::string& productId) {
  return eraseFirst(instances, hasProductId(productId));
}

bool GameInstances::setState(const std::string& productId, GameInstanceState state) {
  GameInstance* instance = findByProductId(productId);
  // An unknown product gives false and adds no instance; createInstance has to come first.
  if (instance == nullptr) return false;
  instance->state = state;
  return true;
}

}  // namespace model
