// The client starter's stages on fixture work directories.
#include <minizip/zip.h>
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "common/src/build/BuildInfo.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/game/controller/GameController.h"
#include "launcher/core/game/starter/JavaRuntimeCheck.h"
#include "launcher/core/game/starter/NativesExtraction.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/launcher/core/game/launch/PlatformFactsScope.h"
#include "tests/launcher/core/game/starter/StarterFixture.h"
#include "tests/support/environment/LogCapture.h"

namespace quillmere_java {
namespace {

namespace fs = std::filesystem;

// Runs the steps of a client start one by one on prepared work directories: expanding arguments,
// registering and closing the download, unpacking natives, rebuilding asset folders and checking
// the Java version. A test fills instance_, calls makeStarter and runs a step; failures go to the
// shared instance record, which the test reads back through record(). Several tests run a table of
// cases on that one record, so they reset errors, queue entries or folders between rounds. Helpers
// write the jars and scripts the steps work on, and a second fixture adds the check program and a
// shorter wait for the Java check.
class StagesTest : public StarterFixture {};

// An inserted value is not expanded again: the name loop gives the text ${user} and not ada. This
// keeps a value that happens to contain a placeholder as it is.
TEST_F(StagesTest, ArgumentTemplatesExpandOnce) {
  loadIndex(R"({"objects":{"icons/a.png":{"hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":1}}})");
  // Built-in names come before the map; the map alone knows names that merely look like them.
  instance_.substitutions = {{"user", "ada"},
                             {"loop", "${user}"},
                             {"asset=none", "fallback"},
                             {"launcher_name", "from the map"},
                             {"classpath", "from the map"},
                             {"Launcher_name", "case counts"},
                             {"x asset=icons/a.png", "not at the start"}};
  auto starter = makeStarter();
  // An object lies in a folder named after the first two characters of its hash, here aa.
  const std::string objects = (work() / "assets" / "objects" / "aa" / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa").string();
  // A placeholder that is never closed stays as text, while a closed one that is empty or unknown
  // vanishes. The map's launcher_name loses to the built-in one, but Launcher_name is found in the
  // map, since case counts. An asset= name without a matching asset falls back to the map, and to
  // an empty string if the map does not have it.
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"-u ${user}!", "-u ada!"},
      {"${unknown}", ""},
      {"a${}b", "ab"},
      {"x${user", "x${user"},
      {"$ { } {user}", "$ { } {user}"},
      {"${loop}", "${user}"},
      {"${launcher_name}", "quillmere-launcher"},
      {"${asset=icons/a.png}", objects},
      {"${asset=none}", "fallback"},
      {"${classpath_separator}", platform::platformFacts().classPathSeparator},
      {"${classpath}", (work() / "versions" / "1.0" / "1.0.jar").string()},
      {"${library_directory}", (work() / "libraries").string()},
      {"${primary_jar}", (work() / "versions" / "1.0" / "1.0.jar").string()},
      {"${user}${user}", "adaada"},
      {"${launcher_version}", buildInfo().version},
      {"${natives_directory}", starter->nativesDirectory().string()},
      {"${Launcher_name}", "case counts"},
      {"${x asset=icons/a.png}", "not at the start"},
      {"${asset=}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(starter->ExpandArgument(c.text), c.expected);
  }
}

// The expected order is the runtime's arguments, the main class and then the game's arguments.
TEST_F(StagesTest, TheCommandLineHasItsPartsInOrderAndStagingOnlyWhenExact) {
  instance_.jvmArguments = {"-Xmx1G", "-Dn=${natives_directory}"};
  instance_.mainClass = "game.Main";
  instance_.gameArguments = {"--user", "${user}"};
  instance_.substitutions = {{"user", "ada"}};
  auto starter = makeStarter();
  // Lower-case staging and an unset environment both leave the command line unchanged.
  for (const auto& [environment, staging] :
       std::vector<std::pair<std::optional<std::string>, bool>>{{"STAGING", true}, {"staging", false}, {std::nullopt, false}}) {
    {
      // The block ends the write access before BuildArguments runs.
      model::LauncherSettings::WriteAccess settings;
      settings.get().varnokApiEnvironment = environment;
    }
    std::vector<std::string> expected = {"-Xmx1G", "-Dn=" + starter->nativesDirectory().string(),
                                         "game.Main", "--user", "ada"};
    // The extra option goes in front of the profile's own runtime arguments.
    if (staging)
      expected.insert(expected.begin(), "-Dquillmere.api.env=Staging");
    EXPECT_EQ(starter->BuildArguments(), expected);
  }
  model::LauncherSettings::WriteAccess settings;
  settings.get().varnokApiEnvironment.reset();
}

// Follows one value on three ways: to the game it must go unchanged, while the log and the crash
// report must not show it.
TEST_F(StagesTest, ATokenInATemplateReachesNeitherTheLogNorAnUploadedReport) {
  const std::string token = "planted-access-token-77a1e0";
  // The capture brings its own crash reporter, whose scrub list the sign-in fills.
  testsupport::LogCapture logs;
  // Put on the list before BuildArguments logs the arguments.
  SentryAPI::addToLoggingBlacklist(token);
  instance_.jvmArguments = {"-Dtoken=${auth}"};
  instance_.substitutions = {{"auth", token}};
  auto starter = makeStarter();
  // The game itself gets the value.
  EXPECT_EQ(starter->BuildArguments().front(), "-Dtoken=" + token);
  // Proves that the argument was logged at all; otherwise the next check would also pass with an
  // empty log.
  EXPECT_TRUE(logs.contains("Java argument:-Dtoken="));
  EXPECT_FALSE(logs.contains(token));
  auto crash = std::make_shared<model::CrashData>();
  // The token is planted in the report's text, so its absence from the JSON is due to the
  // scrubbing.
  crash->crashReport = "Session " + token + "\n";
  EXPECT_EQ(buildCrashReportJson(crash).find(token), std::string::npos);
}

// The counter goes on across the tests of one process, so the number itself is not predictable and
// only the step from one launch to the next is checked.
TEST_F(StagesTest, DownloadIdsCountUpAcrossLaunches) {
  auto first = makeStarter();
  const std::string id = first->RegisterDownload(kInstanceId);
  // With a start position of 0, rfind looks at the beginning only, which makes this a test for the
  // prefix.
  ASSERT_EQ(id.rfind("JavaGameDownload", 0), 0u);
  // The prefix has 16 characters, so JavaGameDownload7 leaves 7.
  const int number = std::stoi(id.substr(16));
  EXPECT_EQ(record().state, model::GameInstanceState::Downloading);
  // The same instance keeps its id; another launch gets the next number.
  EXPECT_EQ(first->RegisterDownload(kInstanceId), id);
  {
    model::GameInstances::WriteAccess access;
    // Removing the id makes the record look like one of a new launch; as long as it is there,
    // registering returns the same id.
    access.get().findById(kInstanceId)->downloadId.reset();
  }
  EXPECT_EQ(makeStarter()->RegisterDownload(kInstanceId), "JavaGameDownload" + std::to_string(number + 1));
  model::DownloadQueue::WriteAccess queue;
  // The second registration leaves the first entry in the pool as it was.
  EXPECT_EQ(queue.peek().pool.at(id).state, model::DownloadState::Preparing);
  EXPECT_EQ(queue.peek().pool.at(id).gameInstanceId, kInstanceId);
}

TEST_F(StagesTest, FinishStartClosesTheDownloadEntry) {
  // The last case has an id in the record and an entry in the pool, but the id is not in the
  // current list. Closing must cope with that and still complete the entry.
  const struct {
    const char* name;
    model::DownloadState result;
    bool withDownload;
    bool inCurrent;
    model::GameInstanceState state;
  } cases[] = {
      {"success", model::DownloadState::Succeeded, true, true, model::GameInstanceState::Running},
      {"failure", model::DownloadState::Errored, true, true, model::GameInstanceState::LaunchFailed},
      {"no download", model::DownloadState::Succeeded, false, false, model::GameInstanceState::Running},
      {"missing from current", model::DownloadState::Errored, true, false,
       model::GameInstanceState::LaunchFailed},
  };
  auto starter = makeStarter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      model::GameInstances::WriteAccess access;
      // The id is planted by hand instead of being registered, so that each case can choose which
      // of the three places know it.
      access.get().findById(kInstanceId)->downloadId =
          c.withDownload ? std::optional<std::string>("dl") : std::nullopt;
      model::DownloadQueue::WriteAccess queue;
      queue.get() = model::DownloadQueue{};
      if (c.inCurrent)
        queue.get().current = {"other", "dl"};
      // Indexing creates the pool entry. Its total of 900 is the number the finished bytes must
      // reach on closing.
      queue.get().pool["dl"].totalBytes = "900";
    }
    starter->FinishStart(c.result);
    EXPECT_EQ(record().state, c.state);
    EXPECT_FALSE(record().downloadId);
    model::DownloadQueue::WriteAccess queue;
    const model::DownloadQueue& value = queue.peek();
    // Without an id in the record the entry is not this start's business: it stays out of the
    // completed list and keeps its 0 bytes.
    if (!c.withDownload) {
      EXPECT_TRUE(value.completed.empty());
      EXPECT_EQ(value.pool.at("dl").currentBytes, "0");
      continue;
    }
    // The other download in the list has to stay there.
    EXPECT_EQ(value.current, c.inCurrent ? std::vector<std::string>{"other"} : std::vector<std::string>{});
    EXPECT_EQ(value.completed, std::vector<std::string>{"dl"});
    EXPECT_EQ(value.pool.at("dl").state, c.result);
    // Holds for the failed cases as well: a closed entry shows full progress and full bytes, and
    // only its state tells how the start ended.
    EXPECT_EQ(value.pool.at("dl").progress, 1.0);
    EXPECT_EQ(value.pool.at("dl").currentBytes, "900");
  }

  // The game instance has gone meanwhile: the start's own entry is closed all the same.
  {
    model::DownloadQueue::WriteAccess queue;
    queue.get() = model::DownloadQueue{};
  }
  auto orphan = makeStarter();
  const std::string id = orphan->RegisterDownload(kInstanceId);
  {
    model::GameInstances::WriteAccess access;
    // The record held the download id, so from here on the starter has to know the id by itself.
    access.get().instances.clear();
  }
  orphan->FinishStart(model::DownloadState::Errored);
  model::DownloadQueue::WriteAccess queue;
  EXPECT_TRUE(queue.peek().current.empty());
  EXPECT_EQ(queue.peek().completed, std::vector<std::string>{id});
  EXPECT_EQ(queue.peek().pool.at(id).state, model::DownloadState::Errored);
}

// A natives jar with the named entries; a name ending in "@" is a link entry to "a.dll".
void writeJar(const fs::path& jar, const std::vector<std::string>& entries) {
  // Creates the folders first, because zipOpen64 makes the file but not the folders above it.
  fs::create_directories(jar.parent_path());
  // The 0 asks for a new archive and replaces one that is already there.
  zipFile zip = zipOpen64(jar.string().c_str(), 0);
  // A fatal assertion needs a function that returns void, and it ends this helper but not the test
  // that called it.
  ASSERT_TRUE(zip);
  // Taken by value, because the trailing marker is cut off the name before it is stored.
  for (std::string name : entries) {
    const bool link = !name.empty() && name.back() == '@';
    if (link)
      name.pop_back();
    zip_fileinfo info{};
    // A link in a zip archive stores its target path as the content.
    const std::string content = link ? "a.dll" : "content of " + name;
    // The upper 16 bits of the external attributes hold the Unix mode, and S_IFLNK in them marks
    // the entry as a symbolic link.
    if (link)
      info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
    // The 3 in the high byte of the version field says the entry was made on Unix, which is what
    // gives the mode bits their meaning to a reader.
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
              ZIP_OK);
    zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

// Lists what lies below a directory as relative names with forward slashes. A directory that does
// not exist gives the same empty set as an empty one.
std::set<std::string> treeOf(const fs::path& directory) {
  std::set<std::string> names;
  if (!fs::exists(directory))
    return names;
  // The iterator does not follow links to directories. A link gets a prefix, so it cannot pass for
  // a regular file in a comparison.
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    names.insert((fs::is_symlink(entry.symlink_status()) ? "link:" : "") +
                 fs::relative(entry.path(), directory).generic_string());
  return names;
}

TEST_F(StagesTest, NativesArchivesUnpackOnlyTheirAllowedEntries) {
  // The exclusion META-INF/ is compared with its case, so META-INF/MANIFEST.MF is dropped and
  // meta-inf/x is unpacked. Escaping names and links are skipped without an error, and the good
  // entry beside them still comes out.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    bool missing;
    std::set<std::string> expected;
    const char* error;
  } cases[] = {
      {"empty archive", {}, false, {}, nullptr},
      {"exclusions and folders",
       {"META-INF/MANIFEST.MF", "a.dll", "sub/b.dll", "meta-inf/x"},
       false,
       {"a.dll", "sub", "sub/b.dll", "meta-inf", "meta-inf/x"},
       nullptr},
      {"escaping and link entries", {"../evil", "/abs", "ok.so", "lnk@"}, false, {"ok.so"}, nullptr},
      {"missing jar", {}, true, {}, "Cannot open archive!"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = "n/" + std::to_string(round) + "/n.jar";
    const fs::path jar = work() / "libraries" / relative;
    if (!c.missing)
      writeJar(jar, c.entries);
    // The counter goes up here, after the jar's path has used it, so the jar and the output folder
    // of a case share a number.
    const fs::path natives = work() / "bin" / ("out" + std::to_string(round++));
    fs::create_directories(natives);
    const GameLibrary library(varnok::filesystem::path::from_generic_string(relative), true, {"META-INF/"},
                              1, "x", "u");
    const auto error = ExtractNativeLibrary(filesystem_, path(work() / "libraries"), library, path(natives));
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->error, model::LaunchErrors::CANT_EXTRACT_NATIVES);
      EXPECT_EQ(error->details, c.error);
    } else {
      EXPECT_FALSE(error) << error->toString();
    }
    EXPECT_EQ(treeOf(natives), c.expected);
    // From a folder directly below bin, the entry ../evil would land exactly here.
    EXPECT_FALSE(fs::exists(work() / "bin" / "evil"));
  }
  // Round 1 is the case with exclusions; here the content is checked and not just the name.
  EXPECT_EQ(readFile(work() / "bin" / "out1" / "a.dll"), "content of a.dll");
}

// Two starts of the same version are unpacked side by side. With separate folders neither can
// overwrite the other's files.
TEST_F(StagesTest, EachStartExtractsIntoItsOwnDirectoryThatGoesAtTheEnd) {
  writeJar(work() / "libraries" / "n.jar", {"a.dll"});
  instance_.libraries.emplace_back(varnok::filesystem::path("n.jar"), true, std::vector<std::string>{},
                                   std::nullopt, std::nullopt, std::nullopt);
  auto first = makeStarter();
  auto second = makeStarter();
  ASSERT_TRUE(first->ExtractNatives());
  ASSERT_TRUE(second->ExtractNatives());
  EXPECT_NE(first->nativesDirectory(), second->nativesDirectory());
  const std::string name = first->nativesDirectory().filename();
  // The name differs from start to start, so its length and its parent are checked instead of its
  // text.
  EXPECT_EQ(name.size(), 19u);
  EXPECT_EQ(first->nativesDirectory().parent_path(), path(work() / "bin"));
  // One message per starter, each for its single jar.
  EXPECT_EQ(countMessage("Extracting 1 files!"), 2u);
  EXPECT_EQ(readFile(fs::path(first->nativesDirectory().string()) / "a.dll"), "content of a.dll");
  EXPECT_EQ(readFile(fs::path(second->nativesDirectory().string()) / "a.dll"), "content of a.dll");
}

// The missing jar is the second of three, so there is one good jar before it and one after it.
TEST_F(StagesTest, AMissingNativesJarStopsTheExtractionThere) {
  for (const char* jar : {"n1.jar", "n3.jar"})
    writeJar(work() / "libraries" / jar, {std::string(jar) + ".so"});
  for (const char* jar : {"n1.jar", "n2.jar", "n3.jar"})
    instance_.libraries.emplace_back(varnok::filesystem::path(jar), true, std::vector<std::string>{},
                                     std::nullopt, std::nullopt, std::nullopt);
  auto starter = makeStarter();
  EXPECT_FALSE(starter->ExtractNatives());
  // The message gives the number of jars to unpack, not the number that succeeded, and appears
  // although the extraction fails.
  EXPECT_EQ(countMessage("Extracting 3 files!"), 1u);
  // The failed start's folder goes with it.
  EXPECT_FALSE(fs::exists(fs::path(starter->nativesDirectory().string())));
  const model::GameInstance failed = record();
  // A single error, for n2.jar: the failure is reported once and with the file it concerns.
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::CANT_EXTRACT_NATIVES);
  EXPECT_EQ(failed.errors[0].details, "Cannot open archive!");
  ASSERT_TRUE(failed.errors[0].file);
  EXPECT_EQ(failed.errors[0].file->filename, "n2.jar");
}

// However a start ends after the natives were unpacked, their folder goes with it.
TEST_F(StagesTest, EveryFailedStartRemovesItsNativesFolder) {
  writeJar(work() / "libraries" / "n1.jar", {"n1.so"});
  const fs::path java = home_.root() / "java";
  writeFile(java, "#!/bin/sh\nexit 0\n");
  fs::permissions(java, fs::perms::owner_all);
  // The cases fail at different points: one while unpacking the second jar, the others after the
  // natives are already on disk.
  const struct {
    const char* name;
    bool withGameJar;
    bool withJava;
    const char* javaVersion;  // what the check read from the profile's Java
    bool laterNativesJar;     // a second natives jar that is missing
    model::LaunchErrors error;
  } cases[] = {
      {"the game jar is missing", false, true, "17.0.1", false, model::LaunchErrors::GAME_MISSING},
      {"no Java", true, false, nullptr, false, model::LaunchErrors::JAVA_MISSING},
      {"a Java of another version", true, true, "1.8.0_51", false,
       model::LaunchErrors::JAVA_VERSION_REQ_NOT_MET},
      {"a later natives jar fails", true, true, "17.0.1", true, model::LaunchErrors::CANT_EXTRACT_NATIVES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A game jar written for the case before would keep the missing-jar case from failing.
    fs::remove_all(work() / "versions");
    if (c.withGameJar)
      writeFile(work() / "versions" / "1.0" / "1.0.jar", "jar");
    instance_.libraries.clear();
    for (const char* jar : {"n1.jar", "n2.jar"}) {
      // The second jar is listed only where it is meant to fail; the test never writes it.
      if (std::string(jar) == "n2.jar" && !c.laterNativesJar)
        continue;
      instance_.libraries.emplace_back(varnok::filesystem::path(jar), true, std::vector<std::string>{},
                                       std::nullopt, std::nullopt, std::nullopt);
    }
    instance_.javaExecutable.reset();
    instance_.ownJava.reset();
    if (c.withJava) {
      instance_.javaExecutable = path(java);
      // Stands for the result of the Java check, so no check program has to run here.
      instance_.ownJava = JavaRuntime{c.javaVersion, "64"};
    }
    // Required in each case: 17.0.1 satisfies it and 1.8.0_51 does not.
    instance_.javaMajorVersion = 17;
    auto starter = makeStarter();
    // Fails only for the missing second jar; the other cases unpack and then fail in
    // LaunchProcess.
    const bool extracted = starter->ExtractNatives();
    EXPECT_EQ(extracted, !c.laterNativesJar);
    if (extracted) {
      EXPECT_TRUE(fs::exists(fs::path(starter->nativesDirectory().string()) / "n1.so"));
      EXPECT_FALSE(starter->LaunchProcess().second);
    }
    const model::GameInstance failed = record();
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.errors[0].error, c.error);
    // The starter still exists here, so the folder was removed by the failure itself and not by
    // the starter's destruction. The bin folder stays and is empty.
    EXPECT_TRUE(fs::is_empty(work() / "bin")) << "left " << starter->nativesDirectory().string();
    model::GameInstances::WriteAccess access;
    access.get().findById(kInstanceId)->errors.clear();
  }
}

// Having no natives is a success and not a failure, and it does not even create the bin folder.
TEST_F(StagesTest, WithoutNativesNothingIsExtracted) {
  auto starter = makeStarter();
  EXPECT_TRUE(starter->ExtractNatives());
  EXPECT_EQ(countMessage("Nothing to extract!"), 1u);
  EXPECT_FALSE(fs::exists(work() / "bin"));
}

// These two hashes stand for objects: the test below writes a file for the first and never one for
// the second.
constexpr const char* kHashA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kHashB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Both possible target folders are filled alike before each round, so the one that is not rebuilt
// shows that it was left alone.
TEST_F(StagesTest, AssetFoldersAreRebuiltFromTheObjects) {
  // The two targets treat foreign files differently: the virtual folder loses files the index does
  // not name, while the resources folder in the game directory keeps them.
  const struct {
    const char* name;
    const char* flags;
    const char* tree;  // the folder that is rebuilt, or none
    bool staleRemoved;
  } cases[] = {
      {"neither flag", "", nullptr, false},
      {"virtual", R"("virtual":true,)", "assets/virtual/idx", true},
      {"both flags: virtual wins", R"("virtual":true,"map_to_resources":true,)", "assets/virtual/idx", true},
      {"resources", R"("map_to_resources":true,)", "game/resources", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work() / "assets");
    fs::remove_all(work() / "game");
    instance_.assetIndex = std::make_shared<AssetIndex>("idx", std::nullopt, std::nullopt, std::nullopt);
    // The flag texts end with a comma, so they fit in front of the objects, and an empty text
    // still leaves valid JSON.
    loadIndex(std::string("{") + c.flags + R"("objects":{"x/one.ogg":{"hash":")" + kHashA +
              R"(","size":1},"two.ogg":{"hash":")" + kHashA + R"(","size":1},"gone.ogg":{"hash":")" +
              kHashB + R"(","size":1}}})");
    writeFile(work() / "assets" / "objects" / "aa" / kHashA, "A");
    // The object of gone.ogg was never downloaded; its old copy goes.
    for (const char* folder : {"assets/virtual/idx", "game/resources"}) {
      writeFile(work() / folder / "stale.txt", "old");
      writeFile(work() / folder / "gone.ogg", "old");
      writeFile(work() / folder / "two.ogg", "A");
    }
    // A copy that is left alone keeps this time of a year ago; a copy that is replaced gets a
    // current one.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const char* folder : {"assets/virtual/idx", "game/resources"})
      fs::last_write_time(work() / folder / "two.ogg", old);
    // Messages of all rounds pile up in one log. Those from this position on belong to the current
    // round.
    const std::size_t entriesBefore = messages().size();
    auto starter = makeStarter();
    EXPECT_TRUE(starter->ReconstructAssets());
    const std::vector<std::string> all = messages();
    const std::vector<std::string> logged(all.begin() + static_cast<std::ptrdiff_t>(entriesBefore), all.end());
    const auto count = [&](const std::string& text) { return std::count(logged.begin(), logged.end(), text); };
    // With neither flag the step does nothing and logs nothing.
    if (!c.tree) {
      EXPECT_TRUE(logged.empty());
    }
    const std::string object = (work() / "assets" / "objects" / "aa" / kHashA).string();
    for (const char* folder : {"assets/virtual/idx", "game/resources"}) {
      const bool rebuilt = c.tree && std::string(c.tree) == folder;
      SCOPED_TRACE(folder);
      EXPECT_EQ(fs::exists(work() / folder / "x" / "one.ogg"), rebuilt);
      // The index names gone.ogg but its object is missing, so a rebuilt folder loses the old copy
      // and gets no new one.
      EXPECT_EQ(fs::exists(work() / folder / "gone.ogg"), !rebuilt);
      EXPECT_EQ(fs::exists(work() / folder / "stale.txt"), !(rebuilt && c.staleRemoved));
      EXPECT_EQ(readFile(work() / folder / "two.ogg"), "A");
      // One object under two names: copied once per name, each copy logged; an equal copy that
      // was there already is replaced all the same.
      EXPECT_EQ(count("Asset " + object + " to " + (work() / folder / "x" / "one.ogg").string()), rebuilt ? 1 : 0);
      EXPECT_EQ(count("Asset " + object + " to " + (work() / folder / "two.ogg").string()), rebuilt ? 1 : 0);
      // The hour of margin separates a fresh copy from the year-old one without depending on the
      // file system's time resolution.
      EXPECT_EQ(fs::last_write_time(work() / folder / "two.ogg") > old + std::chrono::hours(1), rebuilt);
      EXPECT_EQ(count("Asset " + (work() / folder / "stale.txt").string() + " removed."),
                rebuilt && c.staleRemoved ? 1 : 0);
    }
  }
}

TEST_F(StagesTest, TheStaleSweepFollowsNoLinkAndRemovesOnlyRegularFiles) {
  loadIndex(std::string(R"({"virtual":true,"objects":{"a":{"hash":")") + kHashA + R"(","size":1}}})");
  writeFile(work() / "assets" / "objects" / "aa" / kHashA, "A");
  writeFile(work() / "outside" / "keep.txt", "keep");
  fs::create_directories(work() / "assets" / "virtual" / "idx");
  // A sweep that went through this link would find keep.txt, which the index does not name, and
  // delete it outside the asset folder.
  fs::create_directory_symlink(work() / "outside", work() / "assets" / "virtual" / "idx" / "dir");
  fs::create_symlink(work() / "outside" / "keep.txt", work() / "assets" / "virtual" / "idx" / "file");
  auto starter = makeStarter();
  starter->ReconstructAssets();
  EXPECT_EQ(readFile(work() / "outside" / "keep.txt"), "keep");
  // The index does not name this link either, but it is not a regular file and so it stays.
  EXPECT_TRUE(fs::is_symlink(work() / "assets" / "virtual" / "idx" / "file"));
  EXPECT_EQ(readFile(work() / "assets" / "virtual" / "idx" / "a"), "A");
}

// Installs a check program where the launcher looks for it and makes scripts that play the Java
// under test.
class JavaCheckTest : public StarterFixture {
 protected:
  JavaCheckTest() {
    writeFile(home_.root() / "app" / "game" / "JavaCheck.jar", "jar");
    model::SystemInfo::WriteAccess info;
    info.get().appDir = (home_.root() / "app").string();
    // Short enough for the script that never ends, and long enough for the one that sleeps twice
    // for 0.2 seconds before it finishes. The setting is process-wide, so the destructor puts 10
    // seconds back.
    setJavaCheckWaitForTesting(std::chrono::milliseconds(1500));
  }
  ~JavaCheckTest() override { setJavaCheckWaitForTesting(std::chrono::seconds(10)); }
  varnok::filesystem::path javaPrinting(const std::string& script) {
    // Each script gets a file of its own, so a later case never rewrites one that may still be
    // running.
    const fs::path java = home_.root() / ("java" + std::to_string(scripts_++));
    writeFile(java, "#!/bin/sh\n" + script + "\n");
    fs::permissions(java, fs::perms::owner_all);
    return path(java);
  }
  int scripts_ = 0;
};

// True once no process has the id any more (killed and reaped), waiting at most 5 s.
bool goneWithin5s(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. A process that was killed
  // but not yet reaped still exists, so ESRCH shows that both have happened.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (::kill(pid, 0) != 0 && errno == ESRCH)
      return true;
  return false;
}

// Only a program that answers the check program as a Java runtime is one; its word size decides
// the natives the game gets.
TEST_F(JavaCheckTest, OnlyAProgramThatTellsAJavaVersionIsAJavaRuntime) {
  const fs::path pidFile = home_.root() / "check.pid";
  const fs::path ran = home_.root() / "ran";
  // The word size is taken from sun.arch.data.model. If that is empty or not printed, os.arch
  // decides: i386 gives 32 and amd64 gives 64. With neither, 64 is expected under the x86_64
  // platform set below. Of two version lines the later one counts.
  const struct {
    const char* name;
    std::string script;
    const char* version;   // none: not recognised
    const char* wordSize;
    const char* failure;   // the reason given, in words
    bool withJar = true;
  } cases[] = {
      {"old scheme", "echo java.version=1.8.0_51", "1.8.0_51", "64", nullptr},
      {"new scheme, 32-bit", "printf 'java.version=17.0.1\\nsun.arch.data.model=32\\nos.arch=x86\\n'", "17.0.1",
       "32", nullptr},
      {"word size from the architecture", "printf 'java.version=21\\nsun.arch.data.model=\\nos.arch=i386\\n'", "21",
       "32", nullptr},
      {"a 64-bit architecture", "printf 'java.version=21\\nos.arch=amd64\\n'", "21", "64", nullptr},
      {"the last line with a version counts", "echo java.version=1.8.0_51; sleep 0.2; echo java.version=17.0.1; "
       "sleep 0.2; echo done", "17.0.1", "64", nullptr},
      {"no version printed", "echo nothing here", nullptr, nullptr, "did not tell a Java version"},
      {"an empty answer", "exit 0", nullptr, nullptr, "did not tell a Java version"},
      {"a version that is no number", "echo java.version=sh", nullptr, nullptr, "did not tell a Java version"},
      {"no check program installed", "touch " + ran.string() + "; echo java.version=17", nullptr, nullptr,
       "check program is missing", false},
      {"never ends", "echo $$ > " + pidFile.string() + "; exec sleep 60", nullptr, nullptr,
       "did not answer the launcher's Java check in time"},
  };
  // Fixes the platform, so the expected word sizes do not depend on the machine that runs the
  // test.
  PlatformFactsScope facts(PlatformFactsScope::linux("x86_64"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path jar = home_.root() / "app" / "game" / "JavaCheck.jar";
    // Written again for each case, since the case without the check program deletes it.
    if (c.withJar)
      writeFile(jar, "jar");
    else
      fs::remove(jar);
    const JavaCheckOutcome outcome = checkJavaRuntime(filesystem_, javaPrinting(c.script));
    // Only the script that never ends writes this file. Its exec replaces the shell with sleep
    // under the same process id, so the number read here is that of the sleeping program.
    if (fs::exists(pidFile)) {
      // A check program that does not end is not left running.
      EXPECT_TRUE(goneWithin5s(static_cast<pid_t>(std::stol(readFile(pidFile)))));
      fs::remove(pidFile);
    }
    // The script of the case without a check program would create this file if it were started at
    // all.
    EXPECT_FALSE(fs::exists(ran)) << "started without its check program";
    ASSERT_EQ(outcome.runtime.has_value(), c.version != nullptr) << outcome.failure;
    if (outcome.runtime) {
      EXPECT_EQ(outcome.runtime->version, c.version);
      EXPECT_EQ(outcome.runtime->wordSize, c.wordSize);
    } else {
      EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
    }
  }
  // A path with no file behind it is reported as a failed start and not as a missing version.
  const JavaCheckOutcome missing = checkJavaRuntime(filesystem_, path(home_.root() / "no-such-java"));
  EXPECT_FALSE(missing.runtime);
  EXPECT_NE(missing.failure.find("could not be started"), std::string::npos) << missing.failure;
}

TEST_F(JavaCheckTest, AProfilesOwnJavaMustHaveTheRequiredMajorVersion) {
  // In the old scheme the number after the leading 1. is the major version: 1.8.0_51 counts as 8
  // and is shown as 8.0_51. Whole numbers are compared, so 1.6.0_45 is not 16 and 17.0.1 is not 1.
  // A Java that was never checked is refused even when no version is required.
  const struct {
    const char* name;
    const char* version;  // none: the Java was not checked
    std::optional<std::int32_t> required;
    bool starts;
    const char* shown;
  } cases[] = {
      {"old scheme", "1.8.0_51", 8, true, nullptr},
      {"new scheme", "17.0.1", 17, true, nullptr},
      {"older than required", "1.8.0_51", 17, false, "8.0_51"},
      {"one is not sixteen", "1.6.0_45", 16, false, "6.0_45"},
      {"one is not seventeen", "17.0.1", 1, false, "17.0.1"},
      {"no version required", "1.8.0_51", std::nullopt, true, nullptr},
      {"never checked", nullptr, 8, false, nullptr},
      {"never checked, no version required", nullptr, std::nullopt, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    instance_.javaMajorVersion = c.required;
    instance_.ownJava.reset();
    if (c.version)
      instance_.ownJava = JavaRuntime{c.version, "64"};
    auto starter = makeStarter();
    // The first argument says that the Java is the profile's own, which is what makes the version
    // count.
    EXPECT_EQ(starter->CheckJavaVersion(true, path(home_.root() / "java")), c.starts);
    const model::GameInstance instance = record();
    if (c.starts) {
      EXPECT_TRUE(instance.errors.empty());
      continue;
    }
    ASSERT_EQ(instance.errors.size(), 1u);
    const model::LaunchError& error = instance.errors.front();
    if (c.version) {
      EXPECT_EQ(error.error, model::LaunchErrors::JAVA_VERSION_REQ_NOT_MET);
      // The error carries the version without its old-scheme prefix, next to the required number.
      EXPECT_EQ(error.data->at("JREVersion"), c.shown);
      EXPECT_EQ(error.data->at("RequiredJREVersion"), std::to_string(*c.required));
    } else {
      EXPECT_EQ(error.error, model::LaunchErrors::JAVA_MISSING);
    }
    model::GameInstances::WriteAccess access;
    // Clears the error of this case, since the next one expects either none or exactly one.
    access.get().findById(kInstanceId)->errors.clear();
  }
}

// The script would answer with version 8 where 17 is required. With false as the first argument
// the result is still true, so that answer plays no part.
TEST_F(JavaCheckTest, TheLaunchersOwnRuntimeIsNotChecked) {
  instance_.javaMajorVersion = 17;
  auto starter = makeStarter();
  EXPECT_TRUE(starter->CheckJavaVersion(false, javaPrinting("echo java.version=1.8.0_51")));
}

}  // namespace
}  // namespace quillmere_java
