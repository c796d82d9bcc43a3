#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Starts store-installed applications by their application user model id, as the system's
// application activation manager does. Results are the system's status codes: negative is a
// failure. Linux has no such manager: create() answers null (with a failure status), so the
// launcher's store edition counts as not supported here. Implementations are called by one
// thread at a time.
class ActivationManager {
 public:
  // The system's "class not registered": there is no activation manager to create.
  static constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154);

  virtual ~ActivationManager();
  // Starts the application with the argument text; `processId` receives its process id.
  virtual std::int32_t activate(const std::u16string& appUserModelId,
                                const std::u16string& arguments, std::uint32_t& processId) = 0;

  // The process's manager, or null with `status` set to why it could not be created.
  static std::shared_ptr<ActivationManager> create(std::int32_t& status);

  // Makes create() answer what `factory` answers; an empty function restores the system's.
  using Factory = std::function<std::shared_ptr<ActivationManager>(std::int32_t& status)>;
  static void setFactoryForTesting(Factory factory);
};

}  // namespace platform
