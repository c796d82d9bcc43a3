// The controller methods of launch profiles and game versions.
#include "launcher/core/controller/LauncherControllerPrivate.h"
#include "launcher/core/controller/profiles/ConfigurationManager.h"
#include "launcher/core/controller/versions/GameVersionManager.h"

namespace controller {
namespace {

// The managers exist only in the process that runs the launcher.
MethodError noManager() {
  return MethodError(MethodErrorCodes::OPERATION_FAILED,
                     "Launch profiles and versions are kept by the launcher's own process");
}

}  // namespace

MethodResult<quillmere_java::ConfigurationInfo> LauncherController::Private::createConfiguration(
    const quillmere_java::ConfigurationData& parameters) {
  if (!configurationManager)
    return noManager();
  return configurationManager->createConfiguration(parameters.configuration);
}

MethodResult<quillmere_java::ConfigurationReference>
LauncherController::Private::deleteConfiguration(
    const quillmere_java::ConfigurationReference& parameters) {
  if (!configurationManager)
    return noManager();
  if (auto error = configurationManager->deleteConfiguration(parameters.id))
    return *error;
  return parameters;
}

MethodResult<quillmere_java::ConfigurationInfo>
LauncherController::Private::duplicateConfiguration(
    const quillmere_java::ConfigurationReference& parameters) {
  if (!configurationManager)
    return noManager();
  return configurationManager->duplicateConfiguration(parameters.id);
}

MethodResult<quillmere_java::ConfigurationReference>
LauncherController::Private::updateConfiguration(const quillmere_java::ConfigurationInfo& parameters) {
  if (!configurationManager)
    return noManager();
  return configurationManager->updateConfiguration(parameters.id, parameters.configuration);
}

MethodResult<model::quillmere_java::GameVersionInfo>
LauncherController::Private::requestFullVersionInfo(const VersionIdParam& parameters) {
  if (!versionManager)
    return noManager();
  MethodResult<model::quillmere_java::GameVersionInfo> details =
      versionManager->requestVersionDetails(parameters.versionId);
  if (!details.ok())
    return details;
  if (auto error = versionManager->fetchParentVersions(*details.value))
    return *error;
  return details;
}

}  // namespace controller
