#pragma once

#include <optional>

#include "launcher/core/io/franchiseservices/FranchiseSession.h"

namespace controller {

// Where the controller gets the signed-in player's franchise session ("QM") token: the
// accounts controller answers it. Without a provider there is no signed-in Microsoft account.
// Called on worker threads.
class QMTokenProvider {
 public:
  virtual ~QMTokenProvider() = default;
  // The cached token, when there is one.
  virtual std::optional<io::franchiseservices::QMTokenResponse> getQMToken() = 0;
  // A fresh token from the franchise services; none when it cannot be had.
  virtual std::optional<io::franchiseservices::QMTokenResponse> refreshQMToken(
      bool resetXalCache) = 0;
};

}  // namespace controller
