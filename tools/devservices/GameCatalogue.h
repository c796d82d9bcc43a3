#pragma once

#include "tests/fakes/FakeMetadataService.h"
#include "tools/devservices/TinyGame.h"

namespace devservices {

// The Java-game versions the local metadata service offers: a release, a snapshot and a
// version that inherits from the release, with the newest release and snapshot named. The
// root versions play the tiny game, whose files `game` publishes.
void seedGameCatalogue(fakes::FakeMetadataService& metadata, const TinyGame& game);

}  // namespace devservices
