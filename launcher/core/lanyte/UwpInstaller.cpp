/*
 * Turns each store report into a model update: listen registers a callback with the store, which
 * hands reports to onStoreState, and this writes the game instance first and the download entry
 * after it. ensureDownloadEntry links the two by the instance's download id and keeps the instance
 * id in mInstanceId_, by which later reports find the instance. The requests themselves go
 * straight to the store, and their futures come back unchanged.
 */
#include "launcher/core/lanyte/UwpInstaller.h"

#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"

namespace lanyte {

using model::DownloadState;

namespace {

void writeReport(model::DownloadQueueEntry& entry, const ProductState& report) {
  entry.state = report.state;
  // The store counts in percent and the entry in fractions, so a report of 45 is stored as 0.45.
  entry.progress = report.progress / 100;
  entry.currentBytes = std::to_string(report.currentBytes);
  entry.totalBytes = std::to_string(report.totalBytes);
}

}  // namespace

UwpInstaller::UwpInstaller(const std::string& productId, const std::string& storeProductId,
                           const std::optional<std::string>& storeSkuId,
                           const std::string& packageFamilyName,
                           std::shared_ptr<IWinStoreInstaller> store, std::int32_t intent)
    : productId_(productId),
      storeProductId_(storeProductId),
      storeSkuId_(storeSkuId),
      packageFamilyName_(packageFamilyName),
      store_(std::move(store)),
      intent_(intent) {}

void UwpInstaller::pause() { store_->pauseInstall(storeProductId_); }
void UwpInstaller::cancel() { store_->cancelInstall(storeProductId_); }
void UwpInstaller::resume() { store_->resumeInstall(storeProductId_); }

void UwpInstaller::watchStoreState() {
  if (uiUpdate)
    ensureDownloadEntry();
  listen();
}

void UwpInstaller::stopWatchingStoreState() { store_->unwatchProduct(storeProductId_); }

std::future<std::string> UwpInstaller::startInstall(std::int32_t repair) {
  // Made whatever uiUpdate says, and before the store starts, so that mInstanceId_ is set when
  // reports of the operation arrive.
  ensureDownloadEntry();
  return store_->startInstall(storeProductId_, storeSkuId_, repair);
}

std::future<std::string> UwpInstaller::continueInstall() {
  ensureDownloadEntry();
  return store_->continueInstall(packageFamilyName_);
}

std::future<std::string> UwpInstaller::queryProductInfo() {
  return store_->queryProductInfo(storeProductId_);
}

void UwpInstaller::ensureDownloadEntry() {
  model::JointWriteAccess<model::DownloadQueue, model::GameInstances> access;
  model::GameInstances& instances = access.get<model::GameInstances>();
  instances.createInstance(productId_);
  // Not null, because createInstance has just added the instance or found it; the pointer holds
  // while no other instance is added or removed.
  model::GameInstance* instance = instances.findByProductId(productId_);
  // Asked while both stores are held, which relies on the store never calling a listener from
  // inside this query: onStoreState takes the same stores.
  const ProductState report = store_->queryProductState(storeProductId_, packageFamilyName_);
  // An existing download id leaves the entry as it is, so repeated calls neither list the download
  // twice nor reset its progress.
  if (!instance->downloadId) {
    const std::string downloadId = kDownloadIdPrefix + productId_;
    instance->downloadId = downloadId;
    model::DownloadQueue& downloads = access.get<model::DownloadQueue>();
    downloads.current.push_back(downloadId);
    model::DownloadQueueEntry& entry = downloads.pool[downloadId];
    entry.id = downloadId;
    // The cast is unchecked: the number from the constructor or the last setState must be a
    // DownloadIntent value.
    entry.intent = static_cast<model::DownloadIntent>(getState());
    entry.gameInstanceId = instance->id;
    writeReport(entry, report);
  }
  mInstanceId_ = instance->id;
}

void UwpInstaller::listen() {
  // shared_from_this needs an installer already owned by a shared pointer, so this cannot be
  // called from the constructor.
  std::weak_ptr<UwpInstaller> weak = std::static_pointer_cast<UwpInstaller>(shared_from_this());
  store_->watchProduct(storeProductId_, [weak](const ProductState& state) {
    if (const auto self = weak.lock())
      self->onStoreState(state);
  });
}

void UwpInstaller::onStoreState(const ProductState& state) {
  std::string downloadId;
  {
    // This access ends with the block, before ensureDownloadEntry and the queue write below take
    // store access of their own.
    model::GameInstances::WriteAccess access;
    model::GameInstance* instance = access.get().findById(mInstanceId_);
    if (uiUpdate && instance) {
      // The game's state is coarser than its entry's: Preparing and Finalizing both show as
      // Downloading here, while writeReport keeps the exact state.
      instance->state = state.state == DownloadState::Succeeded   ? model::GameInstanceState::Ready
                        : state.state == DownloadState::Cancelled ? model::GameInstanceState::Cancelled
                                                                  : model::GameInstanceState::Downloading;
      downloadId = instance->downloadId.value_or("");
    }
  }
  if (state.state == DownloadState::Succeeded || state.state == DownloadState::Cancelled) {
    // The watch ended with the operation: a later installation gets a fresh listener.
    store_->finishProductWatch(storeProductId_);
    if (uiUpdate)
      ensureDownloadEntry();
    listen();
  }
  // Empty when uiUpdate is off, the instance is unknown or it has no download; the report then
  // changes no entry.
  if (!downloadId.empty()) {
    model::DownloadQueue::WriteAccess access;
    writeReport(access.get().pool[downloadId], state);
  }
}

}  // namespace lanyte
