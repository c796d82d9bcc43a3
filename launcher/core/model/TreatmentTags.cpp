#include "launcher/core/model/TreatmentTags.h"

#include "common/src/reflection/JsonConversion.h"

namespace model {

bool TreatmentTags::upgradeDocument(Json::Value& document, int32_t version) {
  if (!document.isObject()) return false;
  if (version == 0) {
    document["version"] = 1;
    version = 1;
  }
  if (version == 1) {
    document["entityTag"] = "";
    document["version"] = 2;
  }
  return readDataVersion(document) == 2;
}

bool TreatmentTags::upgrade(Json::Value& document, int32_t version) {
  return upgradeDocument(document, version);
}

int32_t TreatmentTags::currentVersion() const { return 2; }

std::string TreatmentTags::fileName() const { return "treatment_tags.json"; }

Json::Value TreatmentTags::toJson() const { return reflection::toJson(*this); }

}  // namespace model
