#include "launcher/core/model/Subscription.h"

#include <utility>

namespace model {

Subscription::Subscription() : id_(0), unsubscribe_([](int32_t) {}) {}

Subscription::Subscription(int32_t id, Unsubscribe unsubscribe)
    : id_(id), unsubscribe_(std::move(unsubscribe)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : id_(other.id_), unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  std::swap(id_, other.id_);
  std::swap(unsubscribe_, other.unsubscribe_);
  return *this;
}

Subscription::~Subscription() {
  if (!unsubscribe_) return;
  try {
    unsubscribe_(id_);
  } catch (...) {
    // Only a failing mutex can throw here; a destructor must not pass it on.
  }
}

}  // namespace model
