#pragma once

#include "launcher/xal/XResult.h"

// Result codes of the authentication-library stand-in, as its callers compare them.
inline constexpr HRESULT E_XAL_NOTINITIALIZED = static_cast<HRESULT>(0x89235100);
inline constexpr HRESULT E_XAL_USERSETFULL = static_cast<HRESULT>(0x89235103);
inline constexpr HRESULT E_XAL_DUPLICATEDUSER = static_cast<HRESULT>(0x89235105);
inline constexpr HRESULT E_XAL_NETWORK = static_cast<HRESULT>(0x89235106);
inline constexpr HRESULT E_XAL_UIREQUIRED = static_cast<HRESULT>(0x89235108);
// The storage could not be read (a locked keyring): the value may well exist.
inline constexpr HRESULT E_NOT_READY = static_cast<HRESULT>(0x80070015);
inline constexpr HRESULT HTTP_E_STATUS_FORBIDDEN = static_cast<HRESULT>(0x80190193);
inline constexpr HRESULT E_XAL_SERVICEOUTAGE = static_cast<HRESULT>(0x87DD0006);
inline constexpr HRESULT WININET_E_TIMEOUT = static_cast<HRESULT>(0x80072EE2);
inline constexpr HRESULT WININET_E_DECODING_FAILED = static_cast<HRESULT>(0x80072F8F);
