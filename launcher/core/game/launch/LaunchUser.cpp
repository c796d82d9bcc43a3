#include "launcher/core/game/launch/LaunchUser.h"

#include "common/src/text/RandomHex.h"

LaunchUser::LaunchUser() : randomId(varnok::text::generateRandomString()) {}

// Tests presence, not content. The accessors below rely on it before dereferencing these fields.
bool LaunchUser::isComplete() const {
  return type != LaunchUserType::None && accessToken && profileId && playerName;
}

std::string LaunchUser::userType() const {
  switch (type) {
    case LaunchUserType::Microsoft:
      return "msa";
    case LaunchUserType::Varnok:
      return legacy ? "legacy" : "varnok";
    case LaunchUserType::None:
      break;
  }
  return "legacy";
}

std::string LaunchUser::accessTokenText() const {
  return isComplete() ? *accessToken : std::string();
}

// The fallback is drawn once in the constructor, so repeated calls agree.
std::string LaunchUser::uuid() const { return isComplete() ? *profileId : randomId; }

std::string LaunchUser::playerNameText() const {
  return isComplete() ? *playerName : std::string("Player");
}

std::string LaunchUser::authSession() const {
  return isComplete() ? "token:" + *accessToken + ":" + *profileId : std::string("-");
}
