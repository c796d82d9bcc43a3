#pragma once

#include <cstddef>

namespace bench {

// The installer's memory for a release of `files` files, measured in this process (so run in a
// process of its own): the text of a files manifest (four components per path, a raw download
// for each file and an LZMA one for every fourth), then the release read from it
// (lanyte::parseRelease), then the plan of its installation into an empty directory
// (lanyte::computeUpdateSolution). Prints the peak RSS after each step (VmHWM).
void measurePlanMemory(std::size_t files);

}  // namespace bench
