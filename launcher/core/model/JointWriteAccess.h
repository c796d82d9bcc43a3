#pragma once

#include <cstddef>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "launcher/core/model/ModelData.h"

namespace model {

// One write access over the stores of several model types at once, for writers that must change
// them together (the downloads and the game instances; the settings, the accounts and the launch
// profiles while the profiles file is converted). Construction locks every store's mutex with a
// deadlock-free all-or-nothing acquisition and counts as one access on each. Ending it releases
// the stores in the reverse order of the type list: each whose outermost access this was and
// that was marked changed notifies its listeners, all locks still held; then every mutex is
// unlocked in the same order. Not shareable between threads.
template <class... Ts>
class JointWriteAccess {
 public:
  JointWriteAccess() : stores_(&ModelData<Ts>::instance()...) {
    std::lock(ModelData<Ts>::instance().mutex...);
    (++ModelData<Ts>::instance().nesting, ...);
  }
  JointWriteAccess(const JointWriteAccess&) = delete;
  JointWriteAccess& operator=(const JointWriteAccess&) = delete;
  ~JointWriteAccess() { release(); }

  // Marks T's store changed, whether or not the caller then writes.
  template <class T>
  T& get() {
    auto* store = std::get<typename ModelData<T>::Store*>(stores_);
    store->dirty = true;
    return store->value;
  }

  template <class T>
  const T& peek() const {
    return std::get<typename ModelData<T>::Store*>(stores_)->value;
  }

  // Ends the access early; later calls and the destructor do nothing more.
  void release() {
    if (released_) return;
    released_ = true;
    releaseReversed(std::index_sequence_for<Ts...>());
  }

 private:
  template <class Store>
  static void endAccess(Store* store) {
    using Value = std::remove_reference_t<decltype(store->value)>;
    if (--store->nesting == 0 && store->dirty) ModelData<Value>::notify(*store);
  }

  template <std::size_t... I>
  void releaseReversed(std::index_sequence<I...>) {
    constexpr std::size_t last = sizeof...(I) - 1;
    (endAccess(std::get<last - I>(stores_)), ...);
    (std::get<last - I>(stores_)->mutex.unlock(), ...);
  }

  std::tuple<typename ModelData<Ts>::Store*...> stores_;
  bool released_ = false;
};

// The name the loading of the profiles file uses for its access over the settings, the account
// data and the launch profiles: MultiWriteAccess<LauncherSettings, AccountData,
// LauncherProfilesFile> ends with the profiles, then the accounts, then the settings.
template <class... Ts>
using MultiWriteAccess = JointWriteAccess<Ts...>;

}  // namespace model
