/*
 * Publishes the prebuilt files of a tiny Java game on a fake file host and describes them in JSON.
 * The constructor uploads the assets, their index, the log configuration and the libraries, and
 * keeps the descriptions. versionMembers later adds a client jar for one version and returns it
 * with those shared parts. Hashes and sizes are computed from the bytes being served, so a rebuilt
 * file needs no change here. The file host is held by reference and must outlive the game.
 */
#include "tools/devservices/TinyGame.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <json/writer.h>

#include "common/src/hash/SHA1.h"
#include "tests/fakes/ReleaseBuilder.h"

namespace devservices {
namespace {

// Read in binary so that the hash and size match the file exactly. A file that cannot be opened
// throws, which ends the construction of the game.
std::string readBuilt(const std::string& name) {
  const std::filesystem::path file = TinyGame::filesDirectory() / name;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("the tiny game's file " + file.string() + " is missing (build quill_tinygame)");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// The key decides the shape of the entry. "artifact" gives an ordinary jar; any other key is a
// classifier for Linux natives, and must appear both as the value of natives.linux and as the name
// under classifiers, so that one leads to the other.
Json::Value library(const std::string& name, const std::string& key, Json::Value download) {
  Json::Value entry;
  entry["name"] = name;
  if (key == "artifact") {
    entry["downloads"]["artifact"] = std::move(download);
  } else {
    entry["natives"]["linux"] = key;
    entry["extract"]["exclude"].append("META-INF/");
    entry["downloads"]["classifiers"][key] = std::move(download);
  }
  return entry;
}

}  // namespace

std::filesystem::path TinyGame::filesDirectory() {
  return QUILL_TINYGAME_FILES;
}

std::filesystem::path TinyGame::runtimeTree() {
  return QUILL_TINYGAME_RUNTIME;
}

Json::Value TinyGame::publishFile(const std::string& path, const std::string& builtName) const {
  std::string bytes = readBuilt(builtName);
  Json::Value download;
  // Hash and size are taken before the bytes are moved into the host on the last step.
  download["sha1"] = varnok::hash::sha1OfString(bytes);
  download["size"] = Json::UInt64(bytes.size());
  download["url"] = files_.put(path, std::move(bytes));
  return download;
}

TinyGame::TinyGame(fakes::FakeGameFiles& files) : files_(files) {
  // Two names of one content as well, so that an object is copied to each of its names.
  Json::Value index;
  index["virtual"] = true;
  std::uint64_t total = 0;
  // step.txt appears under two names with one hash, so the second upload goes to the same path.
  // The total still counts it twice: with a greeting of 10 bytes and a step of 4 it would be 18.
  for (const auto& [name, built] : {std::pair{kVirtualAsset, "greeting.txt"},
                                    std::pair{"quillmere/sounds/step.txt", "step.txt"},
                                    std::pair{"quillmere/sounds/step-again.txt", "step.txt"}}) {
    const std::string bytes = readBuilt(built);
    const std::string hash = varnok::hash::sha1OfString(bytes);
    Json::Value& object = index["objects"][name];
    object["hash"] = hash;
    object["size"] = Json::UInt64(bytes.size());
    total += bytes.size();
    // Objects are stored by content: a hash beginning "ab12" goes under /assets/ab/ with the full
    // hash as its file name.
    files_.put("/assets/" + hash.substr(0, 2) + "/" + hash, bytes);
  }
  // The index is turned into text once, and that string is hashed, measured and served, so the
  // three agree.
  const std::string indexText = compact(index);
  assetIndex_["id"] = "1";
  assetIndex_["sha1"] = varnok::hash::sha1OfString(indexText);
  assetIndex_["size"] = Json::UInt64(indexText.size());
  assetIndex_["totalSize"] = Json::UInt64(total);
  assetIndex_["url"] = files_.put("/indexes/1.json", indexText);

  Json::Value file = publishFile("/log_configs/client-1.xml", "client-log.xml");
  file["id"] = "client-1.xml";
  logging_["client"]["argument"] = "-Dlog4j.configurationFile=${path}";
  logging_["client"]["type"] = "log4j2-xml";
  logging_["client"]["file"] = std::move(file);

  const std::string greeter = "net/quillmere/greeter/1.0/greeter-1.0.jar";
  Json::Value artifact = publishFile("/libraries/" + greeter, "greeter.jar");
  // The path repeats the part of the address after /libraries/, so both are made from one string.
  artifact["path"] = greeter;
  libraries_.append(library("net.quillmere:greeter:1.0", "artifact", std::move(artifact)));
  const std::string natives = "net/quillmere/tinygame-natives/1.0/tinygame-natives-1.0-natives-linux.jar";
  Json::Value classifier = publishFile("/libraries/" + natives, "natives.jar");
  classifier["path"] = natives;
  libraries_.append(library("net.quillmere:tinygame-natives:1.0", "natives-linux", std::move(classifier)));
}

// Each version gets the same client.jar at its own path, for example /legacy/versions/1.0/1.0.jar.
// The jar is read and published again on each call, while the other members are copies of what the
// constructor prepared.
Json::Value TinyGame::versionMembers(const std::string& versionId) const {
  Json::Value members;
  members["downloads"]["client"] =
      publishFile("/legacy/versions/" + versionId + "/" + versionId + ".jar", "client.jar");
  members["assetIndex"] = assetIndex_;
  members["logging"] = logging_;
  members["libraries"] = libraries_;
  return members;
}

void TinyGame::publishJavaRuntime(fakes::FakeDeliveryService& delivery) {
  fakes::ReleaseBuilder::Options options;
  options.versionName = "17-local";
  // Building the release publishes the runtime's files on the delivery service and returns the
  // entry that the manifest lists, so it comes before the manifest.
  const fakes::BuiltRelease release = fakes::ReleaseBuilder::build(delivery, runtimeTree(), options);
  Json::Value all(Json::objectValue);
  // The missing members are created on the way, and append turns the null value into an array with
  // one entry.
  all[kRuntimePlatform][kRuntimeComponent].append(release.entry);
  delivery.publish(kRuntimeManifestPath, compact(all));
}

}  // namespace devservices
