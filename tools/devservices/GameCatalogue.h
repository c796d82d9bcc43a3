#pragma once

#include "tests/fakes/FakeMetadataService.h"

namespace devservices {

// The Java-game versions the local metadata service offers: a release, a snapshot and a
// version that inherits from the release, with the newest release and snapshot named.
void seedGameCatalogue(fakes::FakeMetadataService& metadata);

}  // namespace devservices
