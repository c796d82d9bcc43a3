/*
 * Passes the telemetry sender's token questions straight to the user identity and keeps no token
 * itself.
 */
#pragma once

#include <memory>
#include <optional>

#include "launcher/core/controller/xboxlive/UserIdentity.h"
#include "launcher/core/io/telemetry/TelemetryIdentity.h"

namespace controller {

// Lets the telemetry sender ask the user identity for the game-services token.
class IdentityForTelemetry : public io::quillmereservices::TelemetryIdentity {
 public:
  explicit IdentityForTelemetry(std::shared_ptr<UserIdentity> identity)
      : identity(std::move(identity)) {}

  bool hasValidServicesToken() override {
    return identity->hasValidToken(UserIdentity::TokenType::Services);
  }
  std::optional<io::quillmereservices::AuthenticationToken> retrieveServicesToken() override {
    return identity->retrieveToken(false, false);
  }

 private:
  // Must not be null, since both methods dereference it unchecked. Shared ownership keeps the
  // identity alive as long as this adapter.
  std::shared_ptr<UserIdentity> identity;
};

}  // namespace controller
