#include "launcher/core/io/quillmereservices/AuthenticationToken.h"

namespace io::quillmereservices {

AuthenticationToken::AuthenticationToken(std::string username,
                                         std::string accessToken,
                                         Clock::time_point expiresAt,
                                         std::optional<std::string> azureAccessToken)
    : username(std::move(username)),
      accessToken(std::move(accessToken)),
      expiresAt(expiresAt),
      azureAccessToken(std::move(azureAccessToken)) {}

bool AuthenticationToken::isExpiringSoonAt(Clock::time_point now) const {
  // Compared as "now is past the end minus the margin", which cannot overflow for any end.
  return expiresAt - kExpiryMargin < now;
}

}  // namespace io::quillmereservices
