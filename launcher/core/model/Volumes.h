#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

namespace model {

// One disk volume products can be installed to.
struct Volume : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Volume);

  bool isDefault = false;
  QUILL_FIELD(isDefault);
  std::string name;
  QUILL_FIELD(name);
  std::string mountPoint;
  QUILL_FIELD(mountPoint);
};

// The model "volumes": the volumes and the chosen one. Operations take no lock.
struct Volumes : reflection::ReflectedStruct, ModelData<Volumes> {
  QUILL_REFLECTED_STRUCT(Volumes);

  std::vector<Volume> volumes;
  QUILL_FIELD(volumes);
  std::string selectedVolumeName;
  QUILL_FIELD(selectedVolumeName);

  bool hasVolume(const std::string& name) const;
  // Selects a listed volume; an unlisted name changes nothing and answers false.
  bool selectVolume(const std::string& name);
};

}  // namespace model
