#pragma once

#include <json/value.h>

#include <functional>
#include <string>

#include "launcher/core/io/telemetry/TelemetryEvent.h"

namespace controller {

// Hands one telemetry event (name, privacy tag, data) to the telemetry sender.
using TelemetryCallback = std::function<void(
    const std::string& eventName, io::quillmereservices::PrivacyTagEnterprise tag,
    const Json::Value& data)>;

}  // namespace controller
