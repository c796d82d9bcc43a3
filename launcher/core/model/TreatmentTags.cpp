/*
 * Names the treatment-tags file and raises older documents to version 2 step by step.
 */
#include "launcher/core/model/TreatmentTags.h"

namespace model {

bool TreatmentTags::upgradeDocument(Json::Value& document, int32_t version) {
  if (!document.isObject()) return false;
  if (version == 0) {
    document["version"] = 1;
    // Advancing the local copy lets a version 0 document take the next step in the same call.
    version = 1;
  }
  if (version == 1) {
    document["entityTag"] = "";
    document["version"] = 2;
  }
  return readDataVersion(document) == 2;
}

std::string TreatmentTags::fileName() const { return "treatment_tags.json"; }

}  // namespace model
