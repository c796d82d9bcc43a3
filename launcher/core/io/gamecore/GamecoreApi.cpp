/*
 * Answers both gaming-services calls with E_NOT_SUPPORTED and reads none of the arguments, so null
 * pointers are harmless.
 */
#include "launcher/core/io/gamecore/GamecoreApi.h"

namespace io::gamecore {

HRESULT GamecoreApi::registerUserChangeEventHandler(void*, UserChangeEntry*, std::uint64_t*) {
  return E_NOT_SUPPORTED;
}

HRESULT GamecoreApi::getConnectivityLevel(ConnectivityHint&) {
  return E_NOT_SUPPORTED;
}

}  // namespace io::gamecore
