#pragma once

namespace model {

// Builds and drops one value of T, which registers T and every type inside it with the
// reflection layer.
template <class T>
void registerModelType() {
  [[maybe_unused]] const T value{};
}

// Registers every model type and installs the JSON pre-read steps of the version-file records.
// Runs on the start-up thread before any other thread reads or writes JSON. Calling it again
// appends the pre-read steps once more; they leave an already rewritten value unchanged.
void registerModelTypes();

}  // namespace model
