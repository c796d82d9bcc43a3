#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/xal/XalPlatformStorage.h"

// The authentication library's web events, answered by the program: to sign a user in the
// library asks the program to show a start address and to report the address at which the flow
// ends (the final address); it also asks it to remove the sign-in cookies. Events are raised on
// the work port of the queue given at registration; the program completes each once, from any
// thread, with XalPlatformWebShowUrlComplete. One handler per process. Thread-safe; no lock of
// the stand-in is held while the handler or a completion's continuation runs.

enum XalShowUrlType : std::int32_t {
  XalShowUrlType_Normal = 0,
  XalShowUrlType_ResolveIssue = 1,
  XalShowUrlType_CookieRemoval = 2,
};

using XalPlatformWebShowUrlEventHandler = void(void* context,
                                               XalUserHandle user,
                                               XalPlatformOperation operation,
                                               const char* startUrl,
                                               const char* finalUrl,
                                               XalShowUrlType type);

// E_INVALIDARG for a null queue or handler.
HRESULT XalPlatformWebSetEventHandler(XTaskQueueHandle queue,
                                      void* context,
                                      XalPlatformWebShowUrlEventHandler* handler);

// Completes a show-URL operation; `url` is the address reached (with Success) or null. An
// unknown operation, or one the library gave up meanwhile, answers E_INVALIDARG.
HRESULT XalPlatformWebShowUrlComplete(XalPlatformOperation operation,
                                      XalPlatformOperationResult result,
                                      const char* url);

namespace xal::detail {

using ShowUrlDone = std::function<void(XalPlatformOperationResult result, std::string url)>;

// The library's side: raises a show-URL event; `done` runs once the program completes it.
// E_UNEXPECTED without a handler, E_ABORT when the queue is terminating.
HRESULT raiseShowUrl(std::string startUrl,
                     std::string finalUrl,
                     XalShowUrlType type,
                     ShowUrlDone done,
                     XalPlatformOperation* operation);
// The library gives an operation up: its completion will answer an error.
void abandonShowUrl(XalPlatformOperation operation);
// Forgets the handler (the library's clean-up).
void clearWebHandler();

}  // namespace xal::detail
