#pragma once

#include <string_view>

#include "launcher/core/model/Constants.h"
#include "launcher/core/model/Credits.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/MSIPatch.h"
#include "launcher/core/model/ModelInfo.h"
#include "launcher/core/model/ProductInfo.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/TreatmentTags.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/model/Volumes.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/core/model/quillmere_java/Skins.h"
#include "launcher/core/model/quillmere_java/Users.h"

namespace ui {

// The sixteen models the page mirrors, in their fixed order: the order of the sections of every
// model message and of the page's "appData" properties. Calls `visit.template operator()<T>(index,
// name)` once per model, in that order. Pure; any thread.
template <class Visitor>
void forEachSyncedModel(Visitor&& visit) {
  const auto& n = model::kSyncedModelNames;
  visit.template operator()<model::ModelInfo>(0, n[0]);
  visit.template operator()<model::DownloadQueue>(1, n[1]);
  visit.template operator()<model::quillmere_java::GameVersions>(2, n[2]);
  visit.template operator()<model::GameInstances>(3, n[3]);
  visit.template operator()<model::Versions>(4, n[4]);
  visit.template operator()<Credits>(5, n[5]);
  visit.template operator()<model::Constants>(6, n[6]);
  visit.template operator()<model::quillmere_java::LauncherProfilesFile>(7, n[7]);
  visit.template operator()<model::quillmere_java::Users>(8, n[8]);
  visit.template operator()<model::LauncherSettings>(9, n[9]);
  visit.template operator()<model::SystemInfo>(10, n[10]);
  visit.template operator()<model::ProductInfo>(11, n[11]);
  visit.template operator()<model::quillmere_java::Skins>(12, n[12]);
  visit.template operator()<model::Volumes>(13, n[13]);
  visit.template operator()<model::MSIPatch>(14, n[14]);
  visit.template operator()<model::TreatmentTags>(15, n[15]);
}

inline constexpr int kSyncedModelCount = 16;

}  // namespace ui
