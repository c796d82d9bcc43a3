#pragma once

#include <functional>
#include <memory>

#include "launcher/xal/XAsync.h"

// How the stand-in's own asynchronous calls (clean-up, HTTP performs) run on a block: begin
// registers the block with its queue, work items go to the work port, and the operation
// completes through its handle, which stays safe to use after the block is gone. Internal to
// launcher/xal.
namespace xal::detail {

struct Operation;
using OperationHandle = std::shared_ptr<Operation>;

// Registers `block` as running. `onCancel` (may be empty) is called, without any lock held, when
// XAsyncCancel completes the block early; `keepAlive` is released once the block's callback has
// returned. Null, with `result` E_INVALIDARG for a null block or queue, E_ABORT when the queue is
// terminating, E_UNEXPECTED when the block is running already.
OperationHandle beginAsync(XAsyncBlock* block,
                           std::function<void()> onCancel,
                           std::shared_ptr<void> keepAlive,
                           HRESULT& result);

// Completes the operation with `result` unless it has completed already.
void completeAsync(const OperationHandle& operation, HRESULT result);

// Queues `work` on the work port of the operation's queue, even while the queue is terminating
// (the work belongs to an operation that started before).
void submitAsyncWork(const OperationHandle& operation, std::function<void()> work);

}  // namespace xal::detail
