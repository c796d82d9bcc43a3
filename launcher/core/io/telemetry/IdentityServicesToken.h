#pragma once

#include <memory>
#include <optional>

#include "launcher/core/io/telemetry/TelemetryIdentity.h"

namespace io::quillmereservices {

// The telemetry view of the user identity (controller::UserIdentity, or any type with its
// `hasValidToken(TokenType)` and `retrieveToken(forceRefresh, resetCache)`): the game-services
// token, never forced and without refreshing the user first. A template, so that this layer
// needs nothing of the controller's.
template <class Identity>
class IdentityServicesToken : public TelemetryIdentity {
 public:
  explicit IdentityServicesToken(std::shared_ptr<Identity> identity)
      : identity_(std::move(identity)) {}

  bool hasValidServicesToken() override {
    return identity_->hasValidToken(Identity::TokenType::Services);
  }
  std::optional<AuthenticationToken> retrieveServicesToken() override {
    return identity_->retrieveToken(false, false);
  }

 private:
  std::shared_ptr<Identity> identity_;
};

}  // namespace io::quillmereservices
