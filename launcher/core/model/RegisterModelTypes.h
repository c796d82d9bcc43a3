#pragma once

namespace model {

// Builds and drops one value of T, which registers T and every type inside it with the
// reflection layer.
template <class T>
void registerModelType() {
  [[maybe_unused]] const T value{};
}

// Registers every model type and installs the JSON pre-read steps of the version-file records.
// The first call runs on the start-up thread before any other thread reads or writes JSON; a
// later call (the UI host's application object makes one) changes nothing and may run while
// other threads read: the steps are installed once.
void registerModelTypes();

}  // namespace model
