/*
 * Holds a table from method names to shared, immutable method records. Registration builds a
 * record and adds it under its name; lookups and listings hand out shared pointers, so a record a
 * caller holds outlives the controller itself.
 */
#include "launcher/core/controller/BaseController.h"

#include <utility>

namespace controller {

// An empty name returns the starting value; "a" gives 0xE40C292C. The unsigned 32-bit product
// wraps, as the hash requires.
std::size_t MethodNameHash::operator()(std::string_view name) const {
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : name) {
    // Without the cast, a byte such as 0xE9 could be sign-extended to 0xFFFFFFE9 and change the
    // upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

BaseController::BaseController() : methods(8) {
  methods.max_load_factor(1.0f);
}

BaseController::~BaseController() = default;

void BaseController::registerMethod(const std::string& name,
                                    const reflection::TypeInfo* resultType,
                                    const reflection::TypeInfo* parameterType,
                                    MethodInvoker invoker, bool runOnWorker, bool live,
                                    bool asynchronous) {
  addMethod(name, std::make_shared<const MethodInfo>(name, resultType, parameterType,
                                                     std::move(invoker), runOnWorker, live,
                                                     asynchronous));
}

void BaseController::addMethod(const std::string& name, std::shared_ptr<const MethodInfo> method) {
  // When the name is taken, try_emplace leaves the table as it was and the new record is dropped.
  methods.try_emplace(name, std::move(method));
}

std::shared_ptr<const MethodInfo> BaseController::findMethod(const std::string& name) const {
  const auto found = methods.find(name);
  return found == methods.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<const MethodInfo>> BaseController::getMethods() const {
  std::vector<std::shared_ptr<const MethodInfo>> all;
  all.reserve(methods.size());
  for (const auto& entry : methods)
    all.push_back(entry.second);
  return all;
}

}  // namespace controller
