#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/src/reflection/ReflectedEnum.h"
#include "common/src/reflection/ReflectedField.h"
#include "common/src/reflection/ReflectedStruct.h"

namespace io::quillmereservices {

// The privacy class of a telemetry event; written as its name, "INVALID" outside the table.
QUILL_ENUM(PrivacyTagEnterprise,
           NotSet = 0,
           AccessControlData = 1,
           CustomerContent = 2,
           EUII = 3,
           SupportData = 4,
           Feedback = 5,
           AccountData = 6,
           PublicPersonalData = 7,
           EUPI = 8,
           OII = 9,
           SystemMetadata = 10,
           PublicNonPersonalData = 11);

namespace telemetry {

// Device and run of the launcher.
struct Session : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Session);
  std::string device_id;       // decimal device id of the settings, "0" without one
  QUILL_FIELD(device_id);
  std::string app_session_id;  // one version-4 UUID for the whole process
  QUILL_FIELD(app_session_id);
};

// Settings that shape the launcher's behaviour.
struct LauncherSettings : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(LauncherSettings);
  std::string channel;
  QUILL_FIELD(channel);
  std::string locale;
  QUILL_FIELD(locale);
  bool keep_launcher_open = false;
  QUILL_FIELD(keep_launcher_open);
  bool crash_assistance = false;
  QUILL_FIELD(crash_assistance);
  bool show_quillmere_log_window = false;
  QUILL_FIELD(show_quillmere_log_window);
  std::string treatment_tags;  // the experiment tags joined with ","
  QUILL_FIELD(treatment_tags);
};

// Account statistics.
struct Accounts : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Accounts);
  std::string active_xuid;  // empty unless the active account is a Microsoft account
  QUILL_FIELD(active_xuid);
  std::uint32_t number_of_microsoft_accounts = 0;
  QUILL_FIELD(number_of_microsoft_accounts);
  std::uint32_t number_of_varnok_accounts = 0;
  QUILL_FIELD(number_of_varnok_accounts);
};

// The system and the launcher process.
struct SystemInfo : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(SystemInfo);
  std::string name;
  QUILL_FIELD(name);
  std::string version;
  QUILL_FIELD(version);
  std::string arch;
  QUILL_FIELD(arch);
  bool is_gamecore = false;
  QUILL_FIELD(is_gamecore);
  std::string update_method;
  QUILL_FIELD(update_method);
  std::int64_t launcher_uptime_ms = 0;  // as of the last change of the system-info model
  QUILL_FIELD(launcher_uptime_ms);
  std::vector<std::string> languages;
  QUILL_FIELD(languages);
  std::string client_id;
  QUILL_FIELD(client_id);
};

// The part every event carries: a copy taken when the event is made.
struct TelemetryEventData : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(TelemetryEventData);
  std::string launcher_version;
  QUILL_FIELD(launcher_version);
  std::string bootstrap_version;  // empty without a bootstrapper version
  QUILL_FIELD(bootstrap_version);
  Session session;
  QUILL_FIELD(session);
  LauncherSettings launcher_settings;
  QUILL_FIELD(launcher_settings);
  Accounts accounts;
  QUILL_FIELD(accounts);
  SystemInfo system_info;
  QUILL_FIELD(system_info);
};

// One event; its JSON "data" object also carries the poster's "event_specific" value.
struct TelemetryEvent : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(TelemetryEvent);
  std::string name;
  QUILL_FIELD(name);
  std::int64_t timestamp = 0;  // whole seconds since 1970, UTC
  QUILL_FIELD(timestamp);
  std::string source;  // always "launcher"
  QUILL_FIELD(source);
  TelemetryEventData data;
  QUILL_FIELD(data);
  PrivacyTagEnterprise privacy_tag = PrivacyTagEnterprise::NotSet;
  QUILL_FIELD(privacy_tag);
};

}  // namespace telemetry
}  // namespace io::quillmereservices
