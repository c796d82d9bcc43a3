#include "launcher/core/controller/account/EndpointRecords.h"

namespace endpoint {

void registerModelTypes() {
  // Building a record registers its fields and the types they reach (User: the profile, user
  // data, property and list types).
  [[maybe_unused]] const request::Agent agent;
  [[maybe_unused]] const request::Credentials credentials;
  [[maybe_unused]] const request::Refresh refresh;
  [[maybe_unused]] const request::Validate validate;
  [[maybe_unused]] const request::Invalidate invalidate;
  [[maybe_unused]] const User user;
}

}  // namespace endpoint
