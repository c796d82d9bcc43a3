#include "common/src/threading/ThreadName.h"

#include <pthread.h>

#include <string>

namespace threading {

void setCurrentThreadName(std::string_view name) {
  constexpr std::size_t kMaxLength = 15;  // plus the terminating zero: the kernel's 16 bytes
  const std::string cut(name.substr(0, kMaxLength));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace threading
