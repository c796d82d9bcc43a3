/*
 * Keeps the state behind a user handle: a reference count, the profile, the sign-in state and a
 * token cache keyed by relying party. The xal::detail functions build and change it for the
 * sign-in and token flows, while the public getters read it for the caller. Profile, state and
 * tokens share one mutex, and each accessor holds it just long enough to copy or store a value.
 * Lookup by local id goes through the Session, which holds the current user.
 */
#include "launcher/xal/XalUser.h"

#include <atomic>
#include <cstring>

#include "launcher/xal/XalSession.h"
#include "launcher/xal/XalUserObject.h"

// `references` starts at 1, which is the reference newUser hands out. It is atomic and sits
// outside the mutex, so duplicating or closing a handle takes no lock.
struct XalUser {
  std::atomic<int> references{1};
  std::mutex mutex;
  xal::detail::UserProfile profile;                                    // guarded by mutex
  XalUserState state = XalUserState_SignedIn;                          // guarded by mutex
  std::map<std::string, xal::detail::RelyingPartyToken> tokens;        // guarded by mutex
};

struct XalSignoutDeferralHandle {};

namespace xal::detail {

XalUserHandle newUser(UserProfile profile) {
  auto* user = new XalUser();
  user->profile = std::move(profile);
  return user;
}

// Returns a copy, so a flow can go on using the profile after the lock is released.
UserProfile profileOf(XalUserHandle user) {
  std::lock_guard<std::mutex> lock(user->mutex);
  return user->profile;
}

void setState(XalUserHandle user, XalUserState state) {
  std::lock_guard<std::mutex> lock(user->mutex);
  user->state = state;
}

// `out` is written only on a hit. The token's end is not looked at here, so the caller has to
// compare it with the clock.
bool cachedToken(XalUserHandle user, const std::string& relyingParty, RelyingPartyToken& out) {
  std::lock_guard<std::mutex> lock(user->mutex);
  const auto found = user->tokens.find(relyingParty);
  if (found == user->tokens.end())
    return false;
  out = found->second;
  return true;
}

void cacheToken(XalUserHandle user, const std::string& relyingParty, RelyingPartyToken token) {
  std::lock_guard<std::mutex> lock(user->mutex);
  user->tokens[relyingParty] = std::move(token);
}

}  // namespace xal::detail

XalUserHandle XalUserDuplicateHandle(XalUserHandle user) {
  if (user)
    user->references.fetch_add(1);
  return user;
}

void XalUserCloseHandle(XalUserHandle user) {
  // fetch_sub gives the count before the subtraction: with two references the first close sees 2
  // and keeps the user, the second sees 1 and deletes it.
  if (user && user->references.fetch_sub(1) == 1)
    delete user;
}

HRESULT XalUserGetId(XalUserHandle user, std::uint64_t* id) {
  if (!user || !id)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(user->mutex);
  *id = user->profile.xuid;
  return S_OK;
}

HRESULT XalUserGetLocalId(XalUserHandle user, XalUserLocalId* localId) {
  if (!user || !localId)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(user->mutex);
  localId->value = user->profile.localId;
  return S_OK;
}

HRESULT XalUserGetState(XalUserHandle user, XalUserState* state) {
  if (!user || !state)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(user->mutex);
  *state = user->state;
  return S_OK;
}

std::size_t XalUserGetGamertagSize(XalUserHandle user, XalGamertagComponent) {
  if (!user)
    return 0;
  std::lock_guard<std::mutex> lock(user->mutex);
  return user->profile.gamertag.size() + 1;
}

HRESULT XalUserGetGamertag(XalUserHandle user,
                           XalGamertagComponent,
                           std::size_t size,
                           char* gamertag,
                           std::size_t* used) {
  if (!user || !gamertag)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(user->mutex);
  const std::string& text = user->profile.gamertag;
  // The NUL counts: a gamertag of 3 characters needs a size of 4, and with 3 nothing is written to
  // either output.
  if (size < text.size() + 1)
    return E_INVALIDARG;
  std::memcpy(gamertag, text.c_str(), text.size() + 1);
  if (used)
    *used = text.size() + 1;
  return S_OK;
}

HRESULT XalFindUserByLocalId(XalUserLocalId localId, XalUserHandle* user) {
  if (!user)
    return E_INVALIDARG;
  XalUserHandle current = xal::detail::Session::instance().currentUser();
  if (!current)
    return E_INVALIDARG;
  // currentUser() came with a reference. A mismatch has to drop it here, while a match passes it
  // on to the caller, who closes it.
  if (xal::detail::profileOf(current).localId != localId.value) {
    XalUserCloseHandle(current);
    return E_INVALIDARG;
  }
  *user = current;
  return S_OK;
}

HRESULT XalUserGetSignoutDeferral(XalSignoutDeferral* deferral) {
  if (!deferral)
    return E_INVALIDARG;
  *deferral = new XalSignoutDeferralHandle();
  return S_OK;
}

// Takes the address of the deferral so it can be nulled after the delete; closing the same
// variable twice is then harmless, since deleting null does nothing.
void XalUserCloseSignoutDeferral(XalSignoutDeferral* deferral) {
  if (!deferral)
    return;
  delete *deferral;
  *deferral = nullptr;
}
