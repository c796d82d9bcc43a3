#pragma once

#include <string>

// The environment of the franchise services (session, discovery, community votes) to address:
// the launcher settings' "franchiseServicesEnvironment" when the user's settings name one, else
// "prod". Reads the settings store without marking it changed. Any thread.
std::string getFranchiseServicesEnvironment();
