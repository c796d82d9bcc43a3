#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"
#include "launcher/core/model/PersistentRecord.h"

namespace model {

// The model "treatmentTags", kept in "treatment_tags.json": the experiment tags assigned to
// this installation and the entity tag of the stored list.
struct TreatmentTags : PersistentRecord<TreatmentTags, 2>, ModelData<TreatmentTags> {
  QUILL_REFLECTED_STRUCT(TreatmentTags);

  // From 0 the version becomes 1, from 1 "entityTag" is cleared and the version becomes 2;
  // other versions are left alone. True when the document is now at version 2.
  static bool upgradeDocument(Json::Value& document, int32_t version);

  std::string fileName() const override;

  std::vector<std::string> tags;
  QUILL_FIELD(tags);
  std::string entityTag;  // sent as "If-None-Match" with the next fetch
  QUILL_FIELD(entityTag);
};

}  // namespace model
