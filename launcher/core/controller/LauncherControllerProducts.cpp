// The bodies of the launcher controller's product actions and download controls: each hands
// its action to the product manager, which passes it to the product's instance.
#include <future>
#include <optional>
#include <string>

#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/JointWriteAccess.h"

namespace controller {
namespace {

using model::ProductState;

// Wraps a code and text as an error result that is already complete; the methods that answer with
// a future pass it through makeReadyMethodResult first.
MethodResult<void> failure(MethodErrorCodes code, const char* message) {
  return MethodResult<void>(MethodError(code, message));
}

}  // namespace

// Single way to the product manager for the methods here. An empty optional means the action was
// not taken on, either because there is no manager or because requestAction returned none; callers
// turn that into an error of their own. A future inside the optional means the action was taken
// on, and its outcome may still be a failure.
std::optional<std::future<MethodResult<void>>> LauncherController::Private::requestProductAction(
    const std::string& productId, ProductState action) {
  if (!productManager)
    return std::nullopt;
  return productManager->requestAction(productId, action);
}

// Shared by launch, install, remove and repair, which differ only in the action and in the error
// for a refusal. refusedCode and refusedMessage are used only when no future comes back; a failure
// that arrives through the future keeps its own error.
std::future<MethodResult<void>> LauncherController::Private::runProductAction(
    const std::string& productId, ProductState action, MethodErrorCodes refusedCode,
    const char* refusedMessage) {
  // The future is moved out of the optional because std::future cannot be copied.
  if (auto answer = requestProductAction(productId, action))
    return std::move(*answer);
  // A refusal also comes back as a future, already completed, so callers wait on both outcomes in
  // the same way.
  return makeReadyMethodResult(failure(refusedCode, refusedMessage));
}

std::future<MethodResult<void>> LauncherController::Private::launchProduct(
    const ProductParams& parameters) {
  return runProductAction(parameters.productId, ProductState::LaunchProduct,
                          MethodErrorCodes::FAILED_TO_LAUNCH_APPLICATION, "Failed to launch product");
}

std::future<MethodResult<void>> LauncherController::Private::installProduct(
    const ProductInstallParams& parameters) {
  return runProductAction(parameters.productId, ProductState::InstallProduct,
                          MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Failed to install product");
}

std::future<MethodResult<void>> LauncherController::Private::removeProduct(
    const ProductRemovalParams& parameters) {
  // The save data choice travels in the action itself: with removeSaveData set the product goes
  // together with its saves, otherwise the plain removal is requested. The refusal error is the
  // same for both.
  return runProductAction(
      parameters.productId,
      parameters.removeSaveData ? ProductState::RemoveProductAndSave : ProductState::RemoveProduct,
      MethodErrorCodes::OPERATION_FAILED, "Failed to remove product");
}

std::future<MethodResult<void>> LauncherController::Private::repairProduct(
    const ProductParams& parameters) {
  return runProductAction(parameters.productId, ProductState::RepairProduct,
                          MethodErrorCodes::FAILED_TO_INSTALL_PRODUCT, "Failed to repair product");
}

// Only the presence of a future is tested and the future itself is dropped, so success here means
// the check was accepted, and an error it delivers later is not part of this answer.
MethodResult<void> LauncherController::Private::updateProductInfo(const ProductParams& parameters) {
  // Answered at once: the check's outcome reaches the page through the product model.
  if (requestProductAction(parameters.productId, ProductState::UpdateProductInfo))
    return {};
  return failure(MethodErrorCodes::FAILED_TO_FIND_INSTALLED_PRODUCT, "Failed to update product info");
}

// Resolves in two steps, from download entry to game instance and from instance to product id.
// None is returned when either step finds nothing.
std::optional<std::string> LauncherController::Private::findProductIdForDownload(
    const std::string& downloadEntryId) {
  // Both lookups go through this one access object, which ends with the method.
  // requestDownloadControl therefore no longer holds it when it calls the product manager.
  const model::JointWriteAccess<model::DownloadQueue, model::GameInstances> models;
  const auto instanceId = models.peek<model::DownloadQueue>().findGameInstanceId(downloadEntryId);
  if (!instanceId)
    return std::nullopt;
  auto productId = models.peek<model::GameInstances>().getProductId(*instanceId);
  // An empty id is treated as no product, so callers need to test only the optional and never pass
  // an empty id on.
  if (productId && productId->empty())
    return std::nullopt;
  return productId;
}

// An empty result has two causes: the download has no product, which is logged here with the verb,
// or requestProductAction refused the action, which is not logged here. Callers answer both with
// the same error.
std::optional<std::future<MethodResult<void>>> LauncherController::Private::requestDownloadControl(
    const std::string& downloadEntryId, ProductState action, const char* verb) {
  const auto productId = findProductIdForDownload(downloadEntryId);
  if (!productId) {
    QUILL_LOG_BREADCRUMB(Warning, product) << "Failed to lookup product for download "
                                           << downloadEntryId << ", so can't " << verb << " it";
    return std::nullopt;
  }
  return requestProductAction(*productId, action);
}

// As in updateProductInfo, the future is dropped, so the answer tells only that the pause was
// requested. Resume and cancel hand their future on instead.
MethodResult<void> LauncherController::Private::pauseDownload(const DownloadEntryParams& parameters) {
  // Answered at once; the installer takes the pause between its steps.
  if (requestDownloadControl(parameters.downloadEntryId, ProductState::PauseInstall, "pause"))
    return {};
  return failure(MethodErrorCodes::OPERATION_FAILED, "Failed to pause product download");
}

std::future<MethodResult<void>> LauncherController::Private::resumeDownload(
    const DownloadEntryParams& parameters) {
  if (auto answer =
          requestDownloadControl(parameters.downloadEntryId, ProductState::ResumeInstall, "resume"))
    return std::move(*answer);
  return makeReadyMethodResult(
      failure(MethodErrorCodes::OPERATION_FAILED, "Failed to resume product download"));
}

std::future<MethodResult<void>> LauncherController::Private::cancelDownload(
    const DownloadEntryParams& parameters) {
  if (auto answer =
          requestDownloadControl(parameters.downloadEntryId, ProductState::CancelInstall, "cancel"))
    return std::move(*answer);
  return makeReadyMethodResult(
      failure(MethodErrorCodes::OPERATION_FAILED, "Failed to cancel product download"));
}

}  // namespace controller
