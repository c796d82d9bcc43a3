#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/xal/XTaskQueue.h"

// Asynchronous blocks of the task layer. The caller owns the block (zero-filled, queue set) and
// keeps it valid until its callback has run; the callback may free it, and the stand-in never
// touches the block after calling it. A block completes through the completion port of its
// queue, also when its work finished on another thread, and never inside the call that started
// it.
//
// Thread-safe: completion and cancellation may come from any thread.

struct XAsyncBlock;
using XAsyncCompletionRoutine = void(XAsyncBlock* block);

struct XAsyncBlock {
  XTaskQueueHandle queue;
  void* context;
  XAsyncCompletionRoutine* callback;
  // The stand-in's: the status once the operation has completed.
  unsigned char internal[sizeof(void*) * 4];
};

// E_PENDING while the operation runs, its result afterwards (also inside the callback). A block
// that never started answers E_INVALIDARG. `wait` is not supported (E_NOT_SUPPORTED).
HRESULT XAsyncGetStatus(XAsyncBlock* block, bool wait);

// Completes a running block with E_ABORT (its work is told to stop); a block that has finished
// or never started is left alone.
void XAsyncCancel(XAsyncBlock* block);

// Completes the block's operation with `result`; the callback runs later on the completion port.
// Later completions of the same block are ignored.
void XAsyncComplete(XAsyncBlock* block, HRESULT result, std::size_t requiredBufferSize);
