#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/xal/XalPlatformStorage.h"

// Signed-in users of the authentication library. A handle is reference counted: the add-user
// results and XalFindUserByLocalId give one reference, XalUserDuplicateHandle adds one and
// XalUserCloseHandle drops one; a handle stays safe to read and close after the library's
// clean-up. Thread-safe.

enum XalUserState : std::int32_t {
  XalUserState_SignedIn = 0,
  XalUserState_SigningOut = 1,
  XalUserState_SignedOut = 2,
};

enum XalGamertagComponent : std::int32_t {
  XalGamertagComponent_Classic = 0,
};

struct XalUserLocalId {
  std::uint64_t value;
};

struct XalSignoutDeferralHandle;
using XalSignoutDeferral = XalSignoutDeferralHandle*;

XalUserHandle XalUserDuplicateHandle(XalUserHandle user);
void XalUserCloseHandle(XalUserHandle user);

HRESULT XalUserGetId(XalUserHandle user, std::uint64_t* id);
HRESULT XalUserGetLocalId(XalUserHandle user, XalUserLocalId* localId);
HRESULT XalUserGetState(XalUserHandle user, XalUserState* state);
// The size of the gamertag with its NUL.
std::size_t XalUserGetGamertagSize(XalUserHandle user, XalGamertagComponent component);
// Copies the gamertag with its NUL; E_INVALIDARG when `size` is too small for it.
HRESULT XalUserGetGamertag(XalUserHandle user,
                           XalGamertagComponent component,
                           std::size_t size,
                           char* gamertag,
                           std::size_t* used);

// The signed-in user with that local id (a new reference); E_INVALIDARG when there is none.
HRESULT XalFindUserByLocalId(XalUserLocalId localId, XalUserHandle* user);

// Holds back a sign-out's end until closed. This stand-in ends sign-outs itself, so a deferral
// is only handed out and closed.
HRESULT XalUserGetSignoutDeferral(XalSignoutDeferral* deferral);
void XalUserCloseSignoutDeferral(XalSignoutDeferral* deferral);
