#pragma once

#include <cstdint>

#include "launcher/xal/XResult.h"

// Task queues of the authentication library's task layer: each queue has a work port and a
// completion port, both dispatched by hand (the program's task-queue worker pumps them). A
// dispatch runs one queued callback; nothing runs by itself.
//
// Thread-safe: any thread may submit, dispatch, terminate or close. No lock of the queue is held
// while a callback runs, so callbacks may submit to the same queue.

struct XTaskQueueObject;
using XTaskQueueHandle = XTaskQueueObject*;

enum class XTaskQueueDispatchMode : std::uint32_t { Manual = 0 };
enum class XTaskQueuePort : std::uint32_t { Work = 0, Completion = 1 };

// `canceled` is true when the queue was terminated before the callback could run normally;
// this stand-in always lets queued callbacks finish, so it is false.
using XTaskQueueCallback = void(void* context, bool canceled);
using XTaskQueueTerminatedCallback = void(void* context);

// Makes a queue; both modes must be Manual (E_NOT_SUPPORTED otherwise). The handle is owned by
// the caller and released with XTaskQueueCloseHandle.
HRESULT XTaskQueueCreate(XTaskQueueDispatchMode workMode,
                         XTaskQueueDispatchMode completionMode,
                         XTaskQueueHandle* queue);

// Runs the oldest callback of the port and answers true; answers false when the port stayed
// empty for `timeoutMs` (at once for 0) and for a null queue.
bool XTaskQueueDispatch(XTaskQueueHandle queue, XTaskQueuePort port, std::uint32_t timeoutMs);

// Queues a callback on a port. E_ABORT once the queue is terminating.
HRESULT XTaskQueueSubmitCallback(XTaskQueueHandle queue,
                                 XTaskQueuePort port,
                                 void* context,
                                 XTaskQueueCallback* callback);

// Refuses new work from now on, lets the queued callbacks and the asynchronous operations
// already started on the queue finish, then queues `callback` on the completion port, so that a
// later dispatch runs it. Only `wait == false` is supported (E_NOT_SUPPORTED otherwise); a
// second termination answers E_UNEXPECTED.
HRESULT XTaskQueueTerminate(XTaskQueueHandle queue,
                            bool wait,
                            void* context,
                            XTaskQueueTerminatedCallback* callback);

// Another handle to the same queue (null for null), released on its own.
XTaskQueueHandle XTaskQueueDuplicateHandle(XTaskQueueHandle queue);

// Releases the handle. Operations still running keep what they need of the queue.
void XTaskQueueCloseHandle(XTaskQueueHandle queue);

namespace xal {
// Sleeps until a port of the queue holds a callback (true) or its waiters were released
// (false unless work came too), so that the thread that pumps the queue wakes only for work.
// A null queue answers false at once.
bool waitForQueueWork(XTaskQueueHandle queue);
// Ends every wait for work on the queue, now and from now on: the pumping thread's stop.
void releaseQueueWaiters(XTaskQueueHandle queue);

// The number of queue handles made and not yet closed in the process.
int openQueueHandlesForTesting();
}  // namespace xal
