/*
 * Holds two process-wide values, the session id and the service addresses, both created during
 * static initialisation by the references at the end. The id stays fixed for the life of the
 * process, while tests can replace the addresses.
 */
#include "common/src/build/Constants.h"

#include "common/src/build/ProcessWideRecord.h"
#include "common/src/uuid/Uuid.h"

const std::string& sessionId() {
  static const std::string id = generateUuidString(true);
  return id;
}

const ServiceAddresses& serviceAddresses() {
  return ProcessWideRecord<ServiceAddresses>::get();
}

ServiceAddresses setServiceAddressesForTesting(ServiceAddresses addresses) {
  return ProcessWideRecord<ServiceAddresses>::replaceForTesting(std::move(addresses));
}

namespace {
// Made while the library loads, before any export can be called.
[[maybe_unused]] const std::string& loadedSessionId = sessionId();
[[maybe_unused]] const ServiceAddresses& loadedAddresses = serviceAddresses();
}  // namespace
