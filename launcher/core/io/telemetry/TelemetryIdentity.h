#pragma once

#include <optional>

#include "launcher/core/io/quillmereservices/AuthenticationToken.h"

namespace io::quillmereservices {

// What telemetry needs of the signed-in user's identity: the game-services token. The accounts
// controller hands it the identity (controller::UserIdentity) through this interface, so that
// the sender needs nothing else of the identity layer.
class TelemetryIdentity {
 public:
  virtual ~TelemetryIdentity() = default;
  // A game-services token is held and does not expire within 5 minutes.
  virtual bool hasValidServicesToken() = 0;
  // The token, logging in when the held one is not valid; none when that fails. May wait for
  // the network: never called with a lock of the caller held.
  virtual std::optional<AuthenticationToken> retrieveServicesToken() = 0;
};

}  // namespace io::quillmereservices
