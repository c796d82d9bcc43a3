/*
 * Builds the version texts of the tiny Java game and puts them in the metadata service. A root
 * version combines a common head, launch arguments and the members that the game supplies for its
 * files. The derived version has just the head, its parent's id and one extra argument. The texts
 * are made from the same ids and dates as the list entries, so the two have to be changed
 * together.
 */
#include "tools/devservices/GameCatalogue.h"

#include <string>

#include <json/writer.h>

namespace devservices {
namespace {

Json::Value versionHead(const std::string& id, const std::string& type, const std::string& releaseTime) {
  Json::Value version;
  version["id"] = id;
  version["type"] = type;
  version["time"] = releaseTime;
  version["releaseTime"] = releaseTime;
  version["minimumLauncherVersion"] = 21;
  version["complianceLevel"] = 1;
  return version;
}

// Starting from an array value makes an empty list come out as [] and not as null.
Json::Value strings(std::initializer_list<const char*> values) {
  Json::Value list(Json::arrayValue);
  for (const char* value : values)
    list.append(value);
  return list;
}

// What a root version states; derived versions add to it.
Json::Value rootVersion(const std::string& id, const std::string& type, const std::string& releaseTime,
                        const TinyGame& game) {
  Json::Value version = versionHead(id, type, releaseTime);
  version["mainClass"] = "net.quillmere.client.Main";
  version["assets"] = "1";
  version["javaVersion"]["component"] = TinyGame::kRuntimeComponent;
  version["javaVersion"]["majorVersion"] = 17;
  // The ${...} parts mean nothing to C++ and are published as they stand, as placeholders for
  // whoever launches the game.
  version["arguments"]["game"] =
      strings({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
               "${game_directory}", "--assetsDir", "${game_assets}", "--session", "${auth_session}"});
  version["arguments"]["jvm"] = strings({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"});
  // This call also publishes the client jar under the version's id. Its members are copied last,
  // so they would replace one of the same name set above.
  const Json::Value members = game.versionMembers(id);
  for (const std::string& name : members.getMemberNames())
    version[name] = members[name];
  return version;
}

std::string text(const Json::Value& version) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return Json::writeString(writer, version) + "\n";
}

}  // namespace

void seedGameCatalogue(fakes::FakeMetadataService& metadata, const TinyGame& game) {
  metadata.put({.id = "1.0",
                .type = "release",
                .releaseTime = "2024-01-10T10:00:00+00:00",
                .text = text(rootVersion("1.0", "release", "2024-01-10T10:00:00+00:00", game))});
  metadata.put({.id = "1.1-pre1",
                .type = "snapshot",
                .releaseTime = "2024-02-20T10:00:00+00:00",
                .text = text(rootVersion("1.1-pre1", "snapshot", "2024-02-20T10:00:00+00:00", game))});
  // Built from the head alone: it has no main class, libraries or downloads of its own and depends
  // on "1.0", which must be an id published above.
  Json::Value tuned = versionHead("1.0-tuned", "release", "2024-01-12T10:00:00+00:00");
  tuned["inheritsFrom"] = "1.0";
  tuned["arguments"]["jvm"] = strings({"-Dquillmere.tuned=true"});
  // The list entry leaves the compliance level out, although the text itself states 1.
  metadata.put({.id = "1.0-tuned",
                .type = "release",
                .releaseTime = "2024-01-12T10:00:00+00:00",
                .text = text(tuned),
                .complianceLevel = std::nullopt});
  // Both names must be ids put above. "1.0" is named the latest release even though "1.0-tuned" is
  // dated two days later.
  metadata.setLatest("release", "1.0");
  metadata.setLatest("snapshot", "1.1-pre1");
}

}  // namespace devservices
