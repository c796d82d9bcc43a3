/*
 * Keeps the licence list as plain text records that Credits owns by value in a vector, so their
 * order is the order in which they were added. LicenseInfo comes first because that vector needs
 * its type.
 */
#pragma once

#include <string>
#include <vector>

#include "common/src/reflection/ReflectedField.h"
#include "launcher/core/model/ModelData.h"

// One software component whose licence the launcher shows.
struct LicenseInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LicenseInfo);

  std::string name;
  QUILL_FIELD(name);
  std::string version;
  QUILL_FIELD(version);
  std::string url;
  QUILL_FIELD(url);
  std::string license;
  QUILL_FIELD(license);
};

// The model "credits".
struct Credits : reflection::ReflectedStruct, model::ModelData<Credits> {
  QUILL_REFLECTED_STRUCT(Credits);

  std::vector<LicenseInfo> libraries;
  QUILL_FIELD(libraries);
};
