#pragma once

#include <cstdint>

// Result codes of the task-queue and authentication-library stand-ins, with the values and names
// the system's callers compare against.
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_NOT_SUPPORTED = static_cast<HRESULT>(0x80070032);
// The network layer found no connection.
inline constexpr HRESULT E_HC_NO_NETWORK = static_cast<HRESULT>(0x89235006);

constexpr bool FAILED(HRESULT result) {
  return result < 0;
}
constexpr bool SUCCEEDED(HRESULT result) {
  return result >= 0;
}
