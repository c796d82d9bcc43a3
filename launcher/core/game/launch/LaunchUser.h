#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class LaunchUserType : std::int32_t { None = 0, Varnok = 1, Microsoft = 2 };

// The user a game is started for, as the accounts part builds it from the active account and
// the launch's placeholders read it. Complete when it has a type, an access token, a profile id
// and a player name; an incomplete user plays offline under a random id. A plain value; the
// random id is drawn when the record is made.
struct LaunchUser {
  LaunchUser();

  // "msa" for Microsoft; "legacy" for a legacy Varnok account and for None; "varnok" otherwise.
  [[nodiscard]] std::string userType() const;
  // The access token of a complete user, else empty.
  [[nodiscard]] std::string accessTokenText() const;
  // The profile id of a complete user, else randomId.
  [[nodiscard]] std::string uuid() const;
  // The player name of a complete user, else "Player".
  [[nodiscard]] std::string playerNameText() const;
  // "token:" access token ":" profile id for a complete user, else "-".
  [[nodiscard]] std::string authSession() const;
  [[nodiscard]] bool isComplete() const;

  LaunchUserType type = LaunchUserType::None;
  std::optional<std::string> xuid;
  std::optional<std::string> accessToken;  // a secret
  std::optional<std::string> profileId;
  std::optional<std::string> playerName;
  std::optional<std::string> userId;  // shown with the game instance
  bool legacy = false;
  std::vector<std::pair<std::string, std::string>> userProperties;  // (name, value), in order
  std::string randomId;  // 32 lower-case hexadecimal digits
};
