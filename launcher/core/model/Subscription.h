#pragma once

#include <cstdint>
#include <functional>

namespace model {

// Handle of one model-store listener. Destroying the handle removes the listener from its store;
// a default-constructed handle stands for no listener and removes nothing.
// Move-only. A handle may be destroyed on any thread, also from inside a listener of the same
// store: the store walks a snapshot of its list while it notifies. A handle destroyed at exit
// after its store does nothing.
class Subscription {
 public:
  using Unsubscribe = std::function<void(int32_t)>;

  // Id 0 and a callable that does nothing.
  Subscription();
  Subscription(int32_t id, Unsubscribe unsubscribe);
  Subscription(Subscription&& other) noexcept;
  // The two handles exchange ids and callables: the moved-from handle ends the target's former
  // subscription when it is destroyed.
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  int32_t id() const { return id_; }

 private:
  int32_t id_;
  Unsubscribe unsubscribe_;
};

}  // namespace model
