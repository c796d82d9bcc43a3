#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "common/src/reflection/ReflectedEnum.h"

namespace io::quillmereservices {

// The privacy tag passed with every telemetry event.
QUILL_ENUM(PrivacyTagEnterprise,
           NotSet,
           AccessControlData,
           CustomerContent,
           EUII,
           SupportData,
           Feedback,
           AccountData,
           PublicPersonalData,
           EUPI,
           OII,
           SystemMetadata,
           PublicNonPersonalData);

}  // namespace io::quillmereservices

namespace controller {

// Hands one telemetry event (name, privacy tag, data) to the telemetry sender.
using TelemetryCallback = std::function<void(
    const std::string& eventName, io::quillmereservices::PrivacyTagEnterprise tag,
    const Json::Value& data)>;

}  // namespace controller
