#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace io::quillmereservices {

// The game-services access token of a login, with its user name. `expiresAt` is on the steady
// clock, so it means something only within this process. Plain data: any thread may read it.
struct AuthenticationToken {
  using Clock = std::chrono::steady_clock;

  // How long before `expiresAt` the token counts as expiring.
  static constexpr std::chrono::seconds kExpiryMargin{300};

  AuthenticationToken(std::string username,
                      std::string accessToken,
                      Clock::time_point expiresAt,
                      std::optional<std::string> azureAccessToken);
  AuthenticationToken(const AuthenticationToken&) = default;
  AuthenticationToken(AuthenticationToken&&) noexcept = default;
  AuthenticationToken& operator=(const AuthenticationToken&) = default;
  AuthenticationToken& operator=(AuthenticationToken&&) noexcept = default;

  // True when `expiresAt` lies before now plus the margin: the caller should log in again.
  bool isExpiringSoon() const { return isExpiringSoonAt(Clock::now()); }
  bool isExpiringSoonAt(Clock::time_point now) const;

  std::string username;
  std::string accessToken;
  Clock::time_point expiresAt;
  std::optional<std::string> azureAccessToken;  // present when the login had "launcher_data"
};

}  // namespace io::quillmereservices
