#include "launcher/xal/XAsync.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "launcher/xal/TaskQueueState.h"
#include "launcher/xal/XAsyncOperation.h"

namespace xal::detail {

// What the stand-in keeps of a running block. The block itself is the caller's: its memory is
// only written on the thread that runs the callback, right before the call.
struct Operation {
  XAsyncBlock* block = nullptr;
  std::shared_ptr<TaskQueueState> queue;
  std::function<void()> onCancel;
  std::shared_ptr<void> keepAlive;
  HRESULT status = E_PENDING;
  bool done = false;  // guarded by the registry's mutex
};

namespace {

constexpr std::uint32_t kStartedMark = 0x51a5b10c;

struct BlockRecord {
  std::uint32_t mark;
  HRESULT status;
};
static_assert(sizeof(BlockRecord) <= sizeof(XAsyncBlock::internal));

// Running blocks by address. An entry leaves right before the block's callback runs, so a block
// freed by its callback and reused at the same address starts afresh.
class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  bool add(XAsyncBlock* block, std::shared_ptr<Operation> operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    return operations_.emplace(block, std::move(operation)).second;
  }

  std::shared_ptr<Operation> find(XAsyncBlock* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = operations_.find(block);
    return found != operations_.end() ? found->second : nullptr;
  }

  // Marks the operation done with `status`; false when it was done already.
  bool finish(const std::shared_ptr<Operation>& operation, HRESULT status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (operation->done)
      return false;
    operation->done = true;
    operation->status = status;
    return true;
  }

  void remove(XAsyncBlock* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    operations_.erase(block);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<XAsyncBlock*, std::shared_ptr<Operation>> operations_;
};

// The operation whose callback runs on this thread, so that its status reads inside the callback.
thread_local Operation* completing = nullptr;

void runCompletion(const std::shared_ptr<Operation>& operation) {
  XAsyncBlock* block = operation->block;
  const BlockRecord record{kStartedMark, operation->status};
  std::memcpy(block->internal, &record, sizeof(record));
  Registry::instance().remove(block);
  Operation* outer = completing;
  completing = operation.get();
  if (block->callback != nullptr)
    block->callback(block);  // may free the block: not touched again
  completing = outer;
  // The handle may outlive the block (an HTTP call kept by its owner): what the operation kept
  // alive for its callback goes now.
  operation->keepAlive.reset();
  operation->queue->operationEnded();
}

void postCompletion(const std::shared_ptr<Operation>& operation) {
  operation->queue->post(XTaskQueuePort::Completion, [operation] { runCompletion(operation); },
                         false);
}

}  // namespace

OperationHandle beginAsync(XAsyncBlock* block,
                           std::function<void()> onCancel,
                           std::shared_ptr<void> keepAlive,
                           HRESULT& result) {
  result = E_INVALIDARG;
  if (block == nullptr)
    return nullptr;
  auto queue = TaskQueueState::of(block->queue);
  if (!queue)
    return nullptr;
  auto operation = std::make_shared<Operation>();
  operation->block = block;
  operation->queue = queue;
  operation->onCancel = std::move(onCancel);
  operation->keepAlive = std::move(keepAlive);
  result = E_ABORT;
  if (!queue->operationStarted())
    return nullptr;
  if (!Registry::instance().add(block, operation)) {
    queue->operationEnded();
    result = E_UNEXPECTED;
    return nullptr;
  }
  const BlockRecord record{kStartedMark, E_PENDING};
  std::memcpy(block->internal, &record, sizeof(record));
  result = S_OK;
  return operation;
}

void completeAsync(const OperationHandle& operation, HRESULT result) {
  if (operation && Registry::instance().finish(operation, result))
    postCompletion(operation);
}

void submitAsyncWork(const OperationHandle& operation, std::function<void()> work) {
  operation->queue->post(XTaskQueuePort::Work, std::move(work), false);
}

}  // namespace xal::detail

using namespace xal::detail;

HRESULT XAsyncGetStatus(XAsyncBlock* block, bool wait) {
  if (block == nullptr)
    return E_INVALIDARG;
  if (wait)
    return E_NOT_SUPPORTED;
  if (completing != nullptr && completing->block == block)
    return completing->status;
  if (Registry::instance().find(block))
    return E_PENDING;
  BlockRecord record{};
  std::memcpy(&record, block->internal, sizeof(record));
  return record.mark == kStartedMark ? record.status : E_INVALIDARG;
}

void XAsyncCancel(XAsyncBlock* block) {
  const auto operation = Registry::instance().find(block);
  if (!operation || !Registry::instance().finish(operation, E_ABORT))
    return;
  if (operation->onCancel)
    operation->onCancel();
  postCompletion(operation);
}

void XAsyncComplete(XAsyncBlock* block, HRESULT result, std::size_t /*requiredBufferSize*/) {
  completeAsync(Registry::instance().find(block), result);
}
