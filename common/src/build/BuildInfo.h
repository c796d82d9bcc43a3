#pragma once

#include <string>

// The values the build fixes: the version and origin of this build, the product identifier and
// the default addresses and keys of the services the core talks to. They come from the CMake
// cache variables listed in README.md. One process-wide record, made on first use (at the
// latest while the library loads) and constant afterwards: readable from any thread without a
// lock. Run-time settings choose between its values or take precedence over them.
struct BuildInfo {
  std::string version;                  // three dot-separated decimal numbers
  std::string buildTime;                // ISO 8601 UTC, whole seconds, suffix "Z"
  std::string commitHash;               // 40 lower-case hexadecimal digits
  std::string productId;                // "quillmere"
  std::string metadataBaseUrl;          // delivery service metadata host, path "/v1/products"
  std::string crashReportHost;          // host name (and port) of the crash-report service
  std::string crashReportProjectId;     // decimal digits
  std::string crashReportPublicKey;     // 32 lower-case hexadecimal digits; public by design
  std::string accountAuthUrl;           // legacy account server, production
  std::string accountAuthStagingUrl;    // legacy account server, staging
  std::string updateComponentOverride;  // empty unless the build names another component
  std::string updateComponent;          // "launcher-core-ado"
  std::string updateManifestUrl;        // launcher manifest the bootstrapper hands over

  // The record as this build's settings give it.
  static BuildInfo fromBuildSettings();

  // The component the launcher update check looks for in the launcher manifest: the override
  // when the build fills it, else `updateComponent`.
  const std::string& updateComponentName() const;
  // What the default work directory ends in: "." followed by `productId`.
  std::string workDirectorySuffix() const;
  // The release name the crash reporter receives: "launcher-core@" followed by `version`.
  std::string crashReportReleaseName() const;
};

// The process-wide record.
const BuildInfo& buildInfo();

// Replaces the process-wide record and returns the one it replaces, so that a test fixture can
// point the services at its fakes and restore the defaults afterwards. Call it only while no
// other thread reads the record (before the services under test start).
BuildInfo setBuildInfoForTesting(BuildInfo info);
