#pragma once

#include <cstdint>

#include <json/value.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/TypeInfo.h"
#include "launcher/core/model/PersistentReflectedStruct.h"

namespace model {

// The shared part of the persisted records: `class Record : PersistentRecord<Record, 2>` gets
// currentVersion() = 2, toJson() and reflectedView() from the record's own type description,
// and upgrade() from `static bool Record::upgradeDocument(Json::Value&, int32_t)` when the
// record declares one (else an upgrade changes nothing and succeeds). The record still declares
// QUILL_REFLECTED_STRUCT(Record) and fileName(). No data members.
template <class Self, int32_t Version = 0>
struct PersistentRecord : PersistentReflectedStruct {
  bool upgrade(Json::Value& document, int32_t version) override {
    if constexpr (requires { Self::upgradeDocument(document, version); })
      return Self::upgradeDocument(document, version);
    else
      return PersistentReflectedStruct::upgrade(document, version);
  }
  int32_t currentVersion() const override { return Version; }
  Json::Value toJson() const override { return reflection::toJson(self()); }
  ReflectedView reflectedView() const override {
    return {&reflection::typeInfo<Self>(), &self()};
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace model
