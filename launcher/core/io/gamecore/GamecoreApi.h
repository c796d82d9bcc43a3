#pragma once

#include <cstdint>

#include "launcher/xal/XResult.h"

namespace io::gamecore {

// The platform's gaming-services client. Linux has no such services: both calls answer
// 0x80070032 (not supported) and change nothing. Shared; callable from any thread.
class GamecoreApi {
 public:
  using UserChangeEntry = void(void* context, std::uint64_t userLocalId, std::int32_t change);

  struct ConnectivityHint {
    std::int32_t connectivityLevel = 0;  // 1 and 2: no internet access
    bool known = false;
  };

  virtual ~GamecoreApi() = default;

  // Registers nothing and leaves `token` unchanged.
  virtual HRESULT registerUserChangeEventHandler(void* context,
                                                 UserChangeEntry* entry,
                                                 std::uint64_t* token);
  // Fills nothing.
  virtual HRESULT getConnectivityLevel(ConnectivityHint& hint);
};

}  // namespace io::gamecore
