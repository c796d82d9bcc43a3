#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/core/controller/MethodInfo.h"

namespace controller {

// 32-bit FNV-1a over the bytes of a method name.
struct MethodNameHash {
  [[nodiscard]] std::size_t operator()(std::string_view name) const;
};

// The root of every object that owns a method table: the names the page calls, each mapped to
// its method record. Names compare byte for byte (case-sensitive). The table is filled once,
// right after the owner is made and before any call can arrive, and only read afterwards, so it
// has no lock: lookups may run on any thread.
class BaseController {
 public:
  using MethodTable =
      std::unordered_map<std::string, std::shared_ptr<const MethodInfo>, MethodNameHash>;

  BaseController();
  virtual ~BaseController();
  BaseController(const BaseController&) = delete;
  BaseController& operator=(const BaseController&) = delete;

  // Makes the record of one method and adds it.
  void registerMethod(const std::string& name, const reflection::TypeInfo* resultType,
                      const reflection::TypeInfo* parameterType, MethodInvoker invoker,
                      bool runOnWorker, bool live = true, bool asynchronous = false);
  // Adds the record unless the name is taken: the first registration of a name wins, silently.
  void addMethod(const std::string& name, std::shared_ptr<const MethodInfo> method);

  // The record of `name`, empty when the name is not registered.
  [[nodiscard]] std::shared_ptr<const MethodInfo> findMethod(const std::string& name) const;
  // Every registered method, in no particular order.
  [[nodiscard]] std::vector<std::shared_ptr<const MethodInfo>> getMethods() const;

 private:
  MethodTable methods;
};

}  // namespace controller
