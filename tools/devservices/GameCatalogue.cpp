#include "tools/devservices/GameCatalogue.h"

#include <string>

namespace devservices {
namespace {

std::string versionFile(const std::string& id, const std::string& type,
                        const std::string& releaseTime, const std::string& more) {
  return R"({
  "id": ")" + id + R"(",
  "type": ")" + type + R"(",
  "time": ")" + releaseTime + R"(",
  "releaseTime": ")" + releaseTime + R"(",
  "minimumLauncherVersion": 21,
  "complianceLevel": 1)" + more + "\n}\n";
}

// What a root version states; derived versions add to it.
const char* kRootMembers = R"(,
  "mainClass": "net.quillmere.client.Main",
  "assets": "1",
  "javaVersion": {"component": "jre-test", "majorVersion": 17},
  "arguments": {
    "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
             "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}"],
    "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"]
  },
  "libraries": [])";

}  // namespace

void seedGameCatalogue(fakes::FakeMetadataService& metadata) {
  metadata.put({.id = "1.0",
                .type = "release",
                .releaseTime = "2024-01-10T10:00:00+00:00",
                .text = versionFile("1.0", "release", "2024-01-10T10:00:00+00:00", kRootMembers)});
  metadata.put({.id = "1.1-pre1",
                .type = "snapshot",
                .releaseTime = "2024-02-20T10:00:00+00:00",
                .text = versionFile("1.1-pre1", "snapshot", "2024-02-20T10:00:00+00:00", kRootMembers)});
  metadata.put({.id = "1.0-tuned",
                .type = "release",
                .releaseTime = "2024-01-12T10:00:00+00:00",
                .text = versionFile("1.0-tuned", "release", "2024-01-12T10:00:00+00:00", R"(,
  "inheritsFrom": "1.0",
  "arguments": {"jvm": ["-Dquillmere.tuned=true"]})"),
                .complianceLevel = std::nullopt});
  metadata.setLatest("release", "1.0");
  metadata.setLatest("snapshot", "1.1-pre1");
}

}  // namespace devservices
