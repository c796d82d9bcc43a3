#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "launcher/xal/XalUser.h"

// What the stand-in knows of a signed-in user. Internal to launcher/xal.
namespace xal::detail {

struct RelyingPartyToken {
  std::string token;
  std::chrono::system_clock::time_point end;
};

struct UserProfile {
  std::uint64_t xuid = 0;
  std::uint64_t localId = 0;
  std::string gamertag;
  std::string userHash;
  std::string pictureUrl;
  std::string userToken;
};

// Takes the first reference of a new handle.
XalUserHandle newUser(UserProfile profile);
UserProfile profileOf(XalUserHandle user);
void setState(XalUserHandle user, XalUserState state);
// The cached token for `relyingParty`, when there is one.
bool cachedToken(XalUserHandle user, const std::string& relyingParty, RelyingPartyToken& out);
void cacheToken(XalUserHandle user, const std::string& relyingParty, RelyingPartyToken token);

}  // namespace xal::detail
