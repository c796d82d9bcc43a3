#pragma once

#include <utility>

#include "launcher/xal/XalUser.h"

namespace controller {

// One counted reference to a sign-in library user, closed when it goes. Whoever holds one may
// use the handle however another thread signs the user out or lets go of it. Move-only; one
// owner at a time.
class XalUserReference {
 public:
  XalUserReference() = default;
  // Takes over a reference the caller owns.
  explicit XalUserReference(XalUserHandle owned) : user_(owned) {}
  XalUserReference(XalUserReference&& other) noexcept : user_(std::exchange(other.user_, nullptr)) {}
  XalUserReference& operator=(XalUserReference&& other) noexcept {
    std::swap(user_, other.user_);
    return *this;
  }
  XalUserReference(const XalUserReference&) = delete;
  XalUserReference& operator=(const XalUserReference&) = delete;
  ~XalUserReference() {
    if (user_)
      XalUserCloseHandle(user_);
  }

  XalUserHandle get() const { return user_; }
  explicit operator bool() const { return user_ != nullptr; }
  // Hands the reference to a callee that closes it.
  XalUserHandle release() { return std::exchange(user_, nullptr); }

 private:
  XalUserHandle user_ = nullptr;
};

}  // namespace controller
