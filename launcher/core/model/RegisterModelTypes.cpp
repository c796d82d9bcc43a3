/*
 * Makes the model types known to the reflection layer, which reads and writes them as JSON.
 * registerModelTypes() builds and drops one default value of each listed type, and for two of them
 * calls registerStruct first. Near the end it attaches two pre-read steps, which reshape a JSON
 * value before the fields of its record are filled. Registration may run again, but the steps go
 * in once per process.
 */
#include "launcher/core/model/RegisterModelTypes.h"

#include <mutex>

#include "common/src/reflection/Registration.h"
#include "common/src/reflection/StructInfo.h"
#include "launcher/core/model/Constants.h"
#include "launcher/core/model/Credits.h"
#include "launcher/core/model/DownloadQueue.h"
#include "common/src/lanyte/Downloadable.h"
#include "common/src/lanyte/Manifests.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/core/model/ModelInfo.h"
#include "launcher/core/model/PersistentProductStates.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/ArgumentsDescriptor.h"
#include "launcher/core/model/quillmere_java/AssetIndexFile.h"
#include "launcher/core/model/quillmere_java/GameVersionManifest.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/MSStoreLauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "launcher/core/model/quillmere_java/ToplevelManifestFile.h"
#include "launcher/core/model/quillmere_java/Users.h"

namespace model {
namespace {

// Readers walk the hook lists without a lock, and the second call of registerModelTypes comes
// when other threads already read JSON: the lists are filled by the first call only.
void installPreReadHooks() {
  // Both appends share one flag, and call_once holds a concurrent caller back until they are done.
  // Without it a second call would append each hook again and could reallocate a list that a
  // reader is walking.
  static std::once_flag installed;
  std::call_once(installed, [] {
    // With this step the 32-bit integer field also accepts text: "21" reaches it as 21.
    reflection::structInfo<quillmere_java::GameVersionManifestFile>().preReadHooks.emplace_back(
        &quillmere_java::GameVersionManifestFile::readTextualMinimumLauncherVersion);
    // The value field is a list, so {"value": "-x"} is read as {"value": ["-x"]}.
    reflection::structInfo<quillmere_java::ArgumentDescriptor>().preReadHooks.emplace_back(
        &quillmere_java::ArgumentDescriptor::wrapSingleValue);
  });
}

}  // namespace

// Record types used only as members, such as Product in ProductInfo, have no line here because
// building the outer value covers them.
void registerModelTypes() {
  registerModelType<Credits>();
  registerModelType<lanyte::Downloadable>();
  registerModelType<DownloadQueue>();
  reflection::registerStruct<Versions>();
  registerModelType<Versions>();
  registerModelType<Constants>();
  registerModelType<GameInstances>();
  registerModelType<SystemInfo>();
  registerModelType<Volumes>();
  registerModelType<quillmere_java::LauncherProfilesFile>();
  reflection::registerStruct<quillmere_java::MSStoreLauncherProfilesFile>();
  registerModelType<quillmere_java::MSStoreLauncherProfilesFile>();
  registerModelType<quillmere_java::GameVersions>();
  registerModelType<quillmere_java::GameVersionManifestFile>();
  registerModelType<quillmere_java::ToplevelManifestFile>();
  registerModelType<quillmere_java::Users>();
  registerModelType<quillmere_java::Skins>();
  registerModelType<ProductInfo>();
  registerModelType<LauncherSettings>();
  installPreReadHooks();
  registerModelType<quillmere_java::AssetIndexFile>();
  // The remaining models of the catalogue and the other state files.
  registerModelType<ModelInfo>();
  registerModelType<MSIPatch>();
  registerModelType<TreatmentTags>();
  registerModelType<PersistentProductStates>();
  lanyte::registerManifestTypes();
}

}  // namespace model
