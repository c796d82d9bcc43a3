// Whole launches through the game controller, against fake game-file and crash-report services,
// with shell scripts standing in for Java.
#include <chrono>
#include <condition_variable>
#include <thread>

#include <json/reader.h>

#include "common/src/build/BuildInfo.h"
#include "common/src/build/Constants.h"
#include "common/src/hash/SHA1.h"
#include "common/src/lanyte/Manifests.h"
#include "common/src/net/CurlApi.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/game/controller/GameController.h"
#include "launcher/core/game/launch/JavaLaunchConfiguration.h"
#include "launcher/core/game/starter/JREInstaller.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/LauncherProfilesFile.h"
#include "launcher/platform/system/PlatformFacts.h"
#include "tests/fakes/FakeDeliveryService.h"
#include "tests/fakes/FakeHttpService.h"
#include "tests/fakes/ReleaseBuilder.h"
#include "tests/launcher/core/game/starter/StarterFixture.h"

namespace quillmere_java {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives complete Java game launches and checks what they leave behind: the instance record, the
// telemetry events, the downloaded files and the crash uploads. The fixture points the service
// addresses at a local fake HTTP service and builds a game controller on a launcher controller
// with a running event thread. A test writes a shell script as the Java executable, wraps it in a
// launch configuration and calls StartJavaGame; waitForEnd then polls the record until the game is
// over. Events and uploads arrive while the test waits, so they are collected under locks. A test
// that launches the same instance again first puts its state back to Waiting.
constexpr const char* kJar = "client jar bytes";
constexpr const char* kLibrary = "library jar bytes";

// Every telemetry event the game controller sends.
class TelemetryLog {
 public:
  // Wakes the waiter for every event, wanted or not; the predicate in waitFor decides whether the
  // name it looks for has come.
  void add(const std::string& name, const Json::Value& data) {
    std::lock_guard<std::mutex> held(mutex_);
    events_.emplace_back(name, data);
    changed_.notify_all();
  }
  // Blocks for up to 20 seconds until an event of this name is in the log, and returns nothing if
  // none came. Events are not consumed, so a name logged by an earlier launch satisfies the wait
  // at once; clear() has to run in between when the later event is meant.
  std::optional<Json::Value> waitFor(const std::string& name) {
    std::unique_lock<std::mutex> held(mutex_);
    std::optional<Json::Value> found;
    // The predicate is evaluated under the lock and once before sleeping, so an event added before
    // this call is not missed.
    changed_.wait_for(held, 20s, [&] {
      // The scan runs on past a match: with two java_stopped events in the log, the data of the
      // second one is returned.
      for (const auto& [event, data] : events_)
        if (event == name)
          found = data;
      return found.has_value();
    });
    return found;
  }
  // Separates the launches of one test from each other, since waitFor would otherwise answer with
  // the events of the launch before.
  void clear() {
    std::lock_guard<std::mutex> held(mutex_);
    events_.clear();
  }
  // Hands out a copy made under the lock. Tests use it to show that a launch that failed early
  // sent no event.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> held(mutex_);
    std::vector<std::string> all;
    for (const auto& event : events_)
      all.push_back(event.first);
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json::Value>> events_;
};

// googletest builds a new fixture for each test, so the service, the queue and both controllers
// are never shared between tests. The addresses, the build information and the SHA-1 wait,
// however, are process-wide and are set again by the constructor.
class LaunchTest : public StarterFixture {
 protected:
  // The routes are registered and the addresses switched before a controller exists, so a launch
  // started by a test already sees the fake service.
  LaunchTest() {
    // EXPECT and not ASSERT, because a fatal assertion returns from the function it is in, which a
    // constructor does not allow.
    EXPECT_TRUE(varnok::net::CurlApi::load());
    lanyte::registerManifestTypes();
    // Counts the fetches, so that a test can tell a download from a jar found on disk, or from a
    // launch that stopped before downloading.
    service_.route("GET", "/v/1.0.jar", [this](const fakes::FakeRequest&) {
      ++jarFetches_;
      return fakes::FakeResponse::text(kJar);
    });
    // The library in configuration() has just a name and no address. This path is what
    // org.test:lib:1.0 becomes below the libraries address: the group's dots turn into folders,
    // then come the artifact, the version and the file name.
    service_.route("GET", "/libraries/org/test/lib/1.0/lib-1.0.jar",
                   [](const fakes::FakeRequest&) { return fakes::FakeResponse::text(kLibrary); });
    // An index without objects gives the launch an index to fetch but no asset files after it.
    service_.route("GET", "/indexes/idx.json",
                   [](const fakes::FakeRequest&) { return fakes::FakeResponse::text(R"({"objects":{}})"); });
    // The body is kept as it was sent, so that tests can parse it as JSON and also search the raw
    // text.
    service_.route("POST", "/crashes/submit_report/", [this](const fakes::FakeRequest& request) {
      std::lock_guard<std::mutex> held(reportsLock_);
      reports_.push_back(request.body);
      return fakes::FakeResponse::text("{}");
    });
    // Starts from the addresses in force and replaces two of them; the others keep their values.
    ServiceAddresses addresses = serviceAddresses();
    addresses.gameLibrariesBaseUrl = service_.url("/libraries/");
    addresses.gameCrashReportBaseUrl = service_.baseUrl();
    setServiceAddressesForTesting(addresses);
    BuildInfo info = buildInfo();
    // No delivery service: the Java runtime manifest cannot be fetched.
    info.metadataBaseUrl = service_.url("/v1/products");
    setBuildInfoForTesting(info);
    // Process-wide, which is why the destructor puts 10 s back.
    Downloadable::setSha1WaitForTesting(200ms);
    // The check program a profile's own Java is run with first.
    writeFile(home_.root() / "app" / "game" / "JavaCheck.jar", "jar");
    {
      // This variable hides the build information of the same name above. The block ends the write
      // access before the controllers below are created.
      model::SystemInfo::WriteAccess info;
      info.get().appDir = (home_.root() / "app").string();
    }

    // The queue needs the transfer library loaded.
    queue_ = std::make_shared<varnok::net::NetQueue>();
    launcher_ = std::make_shared<controller::LauncherController>(
        filesystem_, path(work()), std::nullopt, std::nullopt, nullptr, queue_, nullptr, nullptr, false);
    // Runs before the first game controller is made, and is stopped in the destructor only after
    // the last one is gone.
    launcher_->getEventThread()->start();
    makeGameController();
  }

  // Puts a fresh controller on the same launcher and connects it to the telemetry log. A test that
  // goes on after letTheGamesEnd() has to call this, because games_ is empty then. The observer
  // captures the fixture, so the controller must not outlive it; the destructor waits for that.
  void makeGameController() {
    games_ = std::make_shared<GameController>(launcher_, &filesystem_);
    games_->setTelemetryObserver(
        [this](const std::string& name, io::quillmereservices::PrivacyTagEnterprise, const Json::Value& data) {
          telemetry_.add(name, data);
        });
  }

  // A game's end may still be reporting (its crash upload) on the start task or the process's
  // exit thread, both of which hold the controller while they do: the event thread runs until
  // that is over and the launch record is released.
  void letTheGamesEnd() {
    // The weak pointer watches the controller without keeping it alive. After the reset only
    // launches that still hold a reference do so, and the pointer expires when the last of them
    // lets go. If games_ was empty already, it counts as expired from the start.
    std::weak_ptr<GameController> ending = games_;
    games_.reset();
    // The limit turns a controller that is never released into a failed expectation instead of a
    // test that hangs.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ending.expired() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ending.expired());
  }
  // The order matters: the games are waited for while the event thread still runs, and the thread
  // is stopped afterwards.
  ~LaunchTest() override {
    letTheGamesEnd();
    launcher_->getEventThread()->stop();
    // The addresses and the build information stay as this test set them; every test sets its own.
    Downloadable::setSha1WaitForTesting(10s);
  }

  // A Java that answers the Java check as a Java 17 of `wordSize` bits and runs `script` as the
  // game (after "exec" the arguments are "$@").
  std::string javaRunning(const std::string& script, const std::string& wordSize = "64") {
    // The path is the same for every call, so a later call overwrites the earlier script. Two
    // different scripts cannot be in use side by side.
    const fs::path java = home_.root() / "java";
    // The first argument tells the two uses apart. With -jar the script answers the Java check
    // with a version and a word size and exits with 0; the game's command line begins with -cp, as
    // configuration() sets it up, and falls through to the given script.
    writeFile(java, "#!/bin/sh\nif [ \"$1\" = -jar ]; then echo java.version=17.0.1; echo sun.arch.data.model=" +
                        wordSize + "; exit 0; fi\n" + script + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(java, fs::perms::owner_all);
    return java.string();
  }

  // Describes a small launch with one client jar, one library, one asset index and one argument
  // template each for the runtime and the game. Expanded, the command line is -cp, the class path,
  // game.Main, --name and Ada. Tests change single fields of the result to provoke a failure.
  JavaLaunchConfiguration configuration(const std::string& java) {
    JavaLaunchConfiguration config;
    config.id = "1.0";
    config.mainClass = "game.Main";
    config.javaDir = java;
    // Nothing here creates this directory, so tests that expect an early failure can check that
    // the games folder is absent.
    config.gameDir = (work() / "games" / "deep").string();
    lanyte::Downloadable client;
    client.url = service_.url("/v/1.0.jar");
    // Size and SHA-1 are computed from the same constant that the route serves, so the descriptor
    // keeps matching the download when the constant changes.
    client.size = std::string(kJar).size();
    client.sha1 = varnok::hash::sha1OfString(kJar);
    // The downloads are optional and have to be given a value before an entry can be written
    // through them.
    config.downloads.emplace();
    (*config.downloads)["client"] = client;
    model::quillmere_java::LibraryDescriptor library;
    library.name = "org.test:lib:1.0";
    config.libraries.push_back(library);
    model::quillmere_java::AssetIndexDescriptor index;
    index.id = "idx";
    index.url = service_.url("/indexes/idx.json");
    config.assetIndex = index;
    model::quillmere_java::ArgumentDescriptor jvm;
    // The launch fills in the placeholder. The first test below checks the result to be the
    // library jar, the platform's separator and the client jar, in that order.
    jvm.value = {"-cp", "${classpath}"};
    config.jvmArguments.push_back(jvm);
    model::quillmere_java::ArgumentDescriptor game;
    game.value = {"--name", "${player}"};
    config.gameArguments.push_back(game);
    // Supplies the value for the placeholder in the game's arguments; a name that is not known
    // expands to an empty string.
    config.substitutions = {{"player", "Ada"}};
    return config;
  }

  // Waits until the instance leaves the running states.
  model::GameInstance waitForEnd() {
    // After 20 seconds the loop gives up and the record is returned as it stands, so the caller's
    // check of the state shows the failure.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const model::GameInstance now = record();
      // LaunchFailed is not among the awaited states: such a launch would use up the whole limit,
      // so tests that expect it read the record themselves. The state alone is not enough either.
      // The method also waits for java_stopped and then reads the record afresh, so the caller
      // finds both in place.
      if (now.state == model::GameInstanceState::Ended || now.state == model::GameInstanceState::Crashed)
        if (telemetry_.waitFor("java_stopped"))
          return record();
      std::this_thread::sleep_for(20ms);
    }
    return record();
  }

  fakes::FakeHttpService service_;
  std::shared_ptr<varnok::net::NetQueue> queue_;
  std::shared_ptr<controller::LauncherController> launcher_;
  std::shared_ptr<GameController> games_;
  TelemetryLog telemetry_;
  // Atomic because the service's handler counts while the test may read.
  std::atomic<int> jarFetches_{0};
  // Guards the list below, which the upload handler fills while a test polls it.
  std::mutex reportsLock_;
  std::vector<std::string> reports_;
};

// Launches the same configuration twice: the first run downloads its files, the second has to find
// them on disk.
TEST_F(LaunchTest, AGameThatExitsNormallyEndsWithItsTelemetry) {
  const fs::path output = home_.root() / "arguments.txt";
  // The shell's printf repeats its format for each argument, which gives one line per argument,
  // and pwd adds the working directory as the last line. One file thus shows both the command line
  // and the place the game ran in.
  games_->StartJavaGame(configuration(javaRunning("printf '%s\\n' \"$@\" > " + output.string() +
                                                  "; pwd >> " + output.string() + "; exit 0")),
                        kInstanceId);
  const model::GameInstance ended = waitForEnd();
  EXPECT_EQ(ended.state, model::GameInstanceState::Ended);
  const std::string classpath = (work() / "libraries" / "org" / "test" / "lib" / "1.0" / "lib-1.0.jar").string() +
                                platform::platformFacts().classPathSeparator +
                                (work() / "versions" / "1.0" / "1.0.jar").string();
  // The whole text is compared, so an extra argument, a changed order or another working directory
  // would fail here.
  EXPECT_EQ(readFile(output), "-cp\n" + classpath + "\ngame.Main\n--name\nAda\n" +
                                  (work() / "games" / "deep").string() + "\n");
  EXPECT_EQ(readFile(work() / "versions" / "1.0" / "1.0.jar"), kJar);
  EXPECT_EQ(ended.directory, (work() / "games" / "deep").string());
  const auto started = telemetry_.waitFor("java_started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["game_version"].asString(), "1.0");
  EXPECT_TRUE((*started)["vanilla"].asBool());
  const auto stopped = telemetry_.waitFor("java_stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stop_reason"].asString(), "exit");
  EXPECT_EQ((*stopped)["exit_code"].asInt(), 0);
  // The script exits at once, so the session is shorter than one whole second.
  EXPECT_EQ((*stopped)["session_length_seconds"].asInt64(), 0);
  // After a normal end the launcher may close; the crash test below expects the opposite.
  EXPECT_TRUE(games_->CanCloseApplication());
  {
    model::DownloadQueue::WriteAccess queue;
    // The completed list holds ids and the pool holds the entries. The last id belongs to this
    // launch, and at() throws if the pool has no entry for it.
    const auto& entry = queue.peek().pool.at(queue.peek().completed.back());
    EXPECT_EQ(entry.state, model::DownloadState::Succeeded);
    EXPECT_EQ(entry.progress, 1.0);
    EXPECT_EQ(entry.currentBytes, entry.totalBytes);
  }

  // A second launch finds every file in place.
  {
    model::GameInstances::WriteAccess access;
    // The record still says Ended from the first run, and waitForEnd would take that for the end
    // of the second.
    access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
  }
  log_ = std::make_shared<testsupport::RecordingConsumer>();
  games_->StartJavaGame(configuration(javaRunning("exit 0")), kInstanceId);
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  // The counter covers both launches, so 1 means that the second one did not fetch the jar again.
  EXPECT_EQ(jarFetches_.load(), 1);
}

// The script prints the marker line with the path of a crash report and then exits with 3.
TEST_F(LaunchTest, ACrashIsRecordedAndItsReportUploaded) {
  const fs::path report = work() / "games" / "deep" / "crash-reports" / "crash-1.txt";
  // The test writes the report in advance; the script merely names it.
  writeFile(report, "---- Crash ----\nJava Version: 17.0.1, Test\n");
  games_->StartJavaGame(configuration(javaRunning("echo '#@!@# Game crashed! Crash report saved to: #@!@# " +
                                                  report.string() + "'; exit 3")),
                        kInstanceId);
  const model::GameInstance ended = waitForEnd();
  EXPECT_EQ(ended.state, model::GameInstanceState::Crashed);
  ASSERT_TRUE(ended.crash);
  // The script's own exit code reaches both the crash record and the telemetry.
  EXPECT_EQ(ended.crash->exitCode, 3);
  const auto stopped = telemetry_.waitFor("java_stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stop_reason"].asString(), "crash");
  EXPECT_EQ((*stopped)["exit_code"].asInt(), 3);
  EXPECT_FALSE(games_->CanCloseApplication());
  // The upload follows the end's record, outside the controller's lock.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    // The lock is taken anew for each look and released before the sleep, so that the upload
    // handler can get in between.
    std::lock_guard<std::mutex> held(reportsLock_);
    if (!reports_.empty())
      break;
  }
  // Held until the test ends, because the checks below read the list directly.
  std::lock_guard<std::mutex> held(reportsLock_);
  ASSERT_EQ(reports_.size(), 1u);
  Json::Value sent;
  std::istringstream in(reports_.front());
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &sent, nullptr));
  EXPECT_EQ(sent["environment"]["java.version"].asString(), "17.0.1");
  EXPECT_EQ(sent["environment"]["os.name"].asString(), platform::platformFacts().osName);
  EXPECT_EQ(sent["environment"]["launcher.version"].asInt(), -1);
  EXPECT_EQ(sent["version"].asString(), "1.0");
}

// A crash report leaves the computer only when the user allows it, and only a file of the
// game's own directory.
TEST_F(LaunchTest, TheCrashUploadSendsOnlyWhatItMay) {
  const fs::path reports = work() / "games" / "deep" / "crash-reports";
  const fs::path outside = home_.root() / "private.txt";
  // The text is distinctive so that a leak can be found by searching the raw upload for it.
  writeFile(outside, "private text\n");
  writeFile(reports / "inside.txt", "inside report\n");
  // The link itself lies inside the reports folder and only its target is outside, so judging by
  // the path's text alone would let it through.
  fs::create_symlink(outside, reports / "link-out.txt");
  // The last field has three meanings: a text is the report expected in the upload, an empty
  // string means that an upload goes out with an empty report, and null means that no upload is
  // made.
  const struct {
    const char* name;
    bool crashAssistance;
    fs::path named;
    const char* sent;  // the report text uploaded; none: nothing is sent
  } cases[] = {
      {"allowed", true, reports / "inside.txt", "inside report\n"},
      {"named relative to the game directory", true, "crash-reports/inside.txt", "inside report\n"},
      {"refused by the setting", false, reports / "inside.txt", nullptr},
      {"a file outside", true, outside, ""},
      {"a link out", true, reports / "link-out.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Both write accesses end with this block, before the launch starts.
      model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
      profiles.get().settings.crashAssistance = c.crashAssistance;
      model::GameInstances::WriteAccess access;
      access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
    }
    {
      std::lock_guard<std::mutex> held(reportsLock_);
      // An upload left from the case before would spoil the count below.
      reports_.clear();
    }
    // waitForEnd looks for java_stopped in this log, and an old event would let it return too
    // early.
    telemetry_.clear();
    games_->StartJavaGame(configuration(javaRunning("echo '#@!@# Game crashed! Crash report saved to: #@!@# " +
                                                    c.named.string() + "'; exit 3")),
                          kInstanceId);
    EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Crashed);
    // The Crashed state comes before the upload, so it does not show that the upload is over. The
    // released controller does. This is what gives the empty list in the refused case its meaning:
    // nothing can still be on its way.
    letTheGamesEnd();
    makeGameController();
    // Released at the end of each round, on the continue path too, so that the next round can take
    // it again.
    std::lock_guard<std::mutex> held(reportsLock_);
    if (!c.sent) {
      EXPECT_TRUE(reports_.empty());
      continue;
    }
    ASSERT_EQ(reports_.size(), 1u);
    Json::Value sent;
    std::istringstream in(reports_.front());
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &sent, nullptr));
    EXPECT_EQ(sent["report"].asString(), c.sent);
    // Searches the whole body, so the outside text would also be noticed in a field other than the
    // report.
    EXPECT_EQ(reports_.front().find("private text"), std::string::npos);
  }
}

TEST_F(LaunchTest, ARuntimeFatalErrorIsANativeCrash) {
  // The runtime writes its error file where it runs, in the game directory.
  const fs::path errorFile = work() / "games" / "deep" / "hs_err_pid1.log";
  writeFile(errorFile, "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n");
  // The script prints the announcement of a fatal error, then the path of the error file on a line
  // of its own, and exits with 134.
  games_->StartJavaGame(
      configuration(javaRunning("echo '# A fatal error has been detected by the Java Runtime Environment:'; "
                                "echo '# An error report file with more information is saved as:'; echo '# " +
                                errorFile.string() + "'; exit 134")),
      kInstanceId);
  const model::GameInstance ended = waitForEnd();
  EXPECT_EQ(ended.state, model::GameInstanceState::Crashed);
  const auto stopped = telemetry_.waitFor("java_stopped");
  ASSERT_TRUE(stopped);
  // The record says Crashed as for an ordinary crash; the stop reason is what tells the two apart,
  // native_crash here and crash there.
  EXPECT_EQ((*stopped)["stop_reason"].asString(), "native_crash");
  EXPECT_EQ((*stopped)["exit_code"].asInt(), 134);
}

// A profile's Java is started as the game only when the Java check recognises it; anything else
// ends the launch in words before a file is fetched, and nothing of it runs as the game.
TEST_F(LaunchTest, AProgramThatIsNoJavaRuntimeIsNeverStartedAsTheGame) {
  const fs::path runs = home_.root() / "runs";
  const fs::path notRunnable = home_.root() / "java-not-runnable";
  writeFile(notRunnable, "not a program");
  // The file exists and can be read but has no execute permission, so the start itself fails.
  fs::permissions(notRunnable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path silent = home_.root() / "silent";
  // Appends its arguments for each start, one line at a time. A second start would add a line
  // instead of hiding the first, and the last check of this test would see it.
  writeFile(silent, "#!/bin/sh\necho \"$@\" >> " + runs.string() + "\n");
  fs::permissions(silent, fs::perms::owner_all);
  // Two kinds of failure are covered: programs that do start but name no Java version, and paths
  // that cannot be started at all.
  const struct {
    const char* name;
    std::string java;
    const char* failure;
  } cases[] = {
      {"a shell", "/bin/sh", "did not tell a Java version"},
      {"the environment program", "/usr/bin/env", "did not tell a Java version"},
      {"a program with an empty answer", silent.string(), "did not tell a Java version"},
      {"a file that cannot run", notRunnable.string(), "could not be started"},
      {"no file", (home_.root() / "no-java").string(), "could not be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      model::GameInstances::WriteAccess access;
      // Errors add up in the record, and the check below expects exactly one per case.
      access.get().findById(kInstanceId)->errors.clear();
      access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
    }
    games_->StartJavaGame(configuration(c.java), kInstanceId);
    // No polling is needed: the failure is in the record by the time StartJavaGame returns.
    const model::GameInstance failed = record();
    EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::JAVA_MISSING);
    ASSERT_TRUE(failed.errors[0].details);
    EXPECT_NE(failed.errors[0].details->find("is not a Java runtime: it"), std::string::npos);
    EXPECT_NE(failed.errors[0].details->find(c.failure), std::string::npos) << *failed.errors[0].details;
    // Without a download id the launch ended before it registered a download.
    EXPECT_FALSE(failed.downloadId);
  }
  // These checks stand after the loop and so cover the five launches together.
  EXPECT_EQ(jarFetches_.load(), 0);
  EXPECT_FALSE(fs::exists(work() / "games"));
  EXPECT_TRUE(telemetry_.names().empty());
  // The silent program ran once, as the check, never with the game's arguments.
  EXPECT_EQ(readFile(runs), "-jar " + (home_.root() / "app" / "game" / "JavaCheck.jar").string() + "\n");
}

// The natives a profile's own Java gets are of its own word size, as the Java check read it.
TEST_F(LaunchTest, AProfilesOwnJavaGetsTheNativesOfItsWordSize) {
  constexpr const char* kNatives = "natives jar bytes";
  service_.route("GET", "/libraries/org/test/nat/1.0/nat-1.0-natives-linux-64.jar",
                 [](const fakes::FakeRequest&) { return fakes::FakeResponse::text(kNatives); });
  // The two failures show which natives were chosen. With word size 64 the classifier becomes
  // natives-linux-64, which is offered, fetched and then fails to open as an archive. With 32 it
  // becomes natives-linux-32, for which the library has no entry.
  const struct {
    const char* name;
    const char* wordSize;
    model::LaunchErrors error;  // the first error of the launch
    const char* details;
  } cases[] = {
      // The only natives offered are 64-bit: fetched and unpacked (they are no archive here).
      {"a 64-bit Java", "64", model::LaunchErrors::CANT_EXTRACT_NATIVES, "Cannot open archive!"},
      {"a 32-bit Java", "32", model::LaunchErrors::CORRUPT_VERSION, "'natives-linux-32'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      model::GameInstances::WriteAccess access;
      access.get().findById(kInstanceId)->errors.clear();
      access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
    }
    JavaLaunchConfiguration config = configuration(javaRunning("exit 0", c.wordSize));
    model::quillmere_java::LibraryDescriptor natives;
    natives.name = "org.test:nat:1.0";
    // The placeholder takes the word size read by the Java check, not a value from this
    // configuration.
    natives.natives = {{"linux", "natives-linux-${arch}"}};
    natives.downloads.emplace();
    model::quillmere_java::LibraryDownload download;
    download.path = "org/test/nat/1.0/nat-1.0-natives-linux-64.jar";
    download.url = service_.url("/libraries/org/test/nat/1.0/nat-1.0-natives-linux-64.jar");
    download.size = std::string(kNatives).size();
    download.sha1 = varnok::hash::sha1OfString(kNatives);
    // The classifiers are optional as well and need a value before the entry is written.
    natives.downloads->classifiers.emplace();
    (*natives.downloads->classifiers)["natives-linux-64"] = download;
    config.libraries.push_back(natives);
    games_->StartJavaGame(config, kInstanceId);
    model::GameInstance failed = record();
    // Polled up to 20 seconds, unlike the launches that are refused at once, because the 64-bit
    // case fails only after its downloads.
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         failed.state != model::GameInstanceState::LaunchFailed && std::chrono::steady_clock::now() < deadline;
         failed = record())
      std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(failed.errors.empty());
    EXPECT_EQ(failed.errors[0].error, c.error);
    EXPECT_NE(failed.errors[0].details.value_or("").find(c.details), std::string::npos)
        << failed.errors[0].details.value_or("");
    // Either the folder for natives was never made or nothing is left in it.
    EXPECT_TRUE(!fs::exists(work() / "bin") || fs::is_empty(work() / "bin"));
    // The failed launch may still hold the controller, so it is waited for before the next case
    // rewrites the Java script.
    letTheGamesEnd();
    makeGameController();
  }
}

TEST_F(LaunchTest, UnresolvableLibrariesFailTheLaunchTogetherBeforeAnyStarter) {
  JavaLaunchConfiguration config = configuration(javaRunning("exit 0"));
  config.libraries.clear();
  // Two parts instead of the three in org.test:lib:1.0, so neither name can be resolved.
  for (const char* name : {"a:b", "c:d"}) {
    model::quillmere_java::LibraryDescriptor library;
    library.name = name;
    config.libraries.push_back(library);
  }
  games_->StartJavaGame(config, kInstanceId);
  const model::GameInstance failed = record();
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  // Resolving goes on after the first bad name: both errors are recorded, in the order of the
  // libraries.
  ASSERT_EQ(failed.errors.size(), 2u);
  EXPECT_EQ(failed.errors[0].details, "Library name a:b could not be parsed.");
  EXPECT_EQ(failed.errors[1].details, "Library name c:d could not be parsed.");
  EXPECT_FALSE(failed.downloadId);
  EXPECT_FALSE(fs::exists(work() / "games"));
}

// The configuration names no Java of its own. The first launch finds no runtime and cannot get
// one; the second finds one on disk.
TEST_F(LaunchTest, WithoutItsOwnJavaTheDefaultRuntimeIsNeededOfflineOrInstalled) {
  JavaLaunchConfiguration config = configuration(javaRunning("exit 0"));
  // Drops the script's path again; it was passed only because configuration() needs a value.
  config.javaDir.reset();
  games_->StartJavaGame(config, kInstanceId);
  model::GameInstance failed = record();
  EXPECT_EQ(failed.state, model::GameInstanceState::LaunchFailed);
  ASSERT_EQ(failed.errors.size(), 1u);
  // The metadata address leads to the fake service, which has no route for the manifest, so the
  // request fails and no game starts.
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::FAILED_TO_DOWNLOAD);
  EXPECT_EQ(failed.errors[0].details, "Couldn't download manifest of Java runtime versions.");
  EXPECT_TRUE(telemetry_.names().empty());

  // The "jre-legacy" runtime already on disk is used without the service.
  const JavaRuntimePaths paths(javaRuntimeBase(), javaRuntimePlatform(), "jre-legacy");
  // The path comes from the launcher's own calculation, so the file lies where the launch will
  // look for it.
  const fs::path installed(paths.executable.string());
  // This script prints nothing, not even for the Java check. As a profile's own Java it would be
  // refused; as the launcher's runtime it is started all the same.
  writeFile(installed, "#!/bin/sh\nexit 0\n");
  fs::permissions(installed, fs::perms::owner_all);
  {
    model::GameInstances::WriteAccess access;
    access.get().findById(kInstanceId)->errors.clear();
    access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
  }
  games_->StartJavaGame(config, kInstanceId);
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  EXPECT_TRUE(record().errors.empty());
}

TEST_F(LaunchTest, AComponentThatWouldLeaveTheRuntimeFolderIsRefused) {
  JavaLaunchConfiguration config = configuration(javaRunning("exit 0"));
  config.javaDir.reset();
  config.javaVersion.emplace();
  // Joined to the runtime folder, this name would lead to a place beside it instead of inside it.
  config.javaVersion->component = "../x";
  games_->StartJavaGame(config, kInstanceId);
  const model::GameInstance failed = record();
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].error, model::LaunchErrors::CORRUPT_VERSION);
  // The refusal comes before the runtime folder is made.
  EXPECT_FALSE(fs::exists(fs::path(javaRuntimeBase().string()) / "runtime"));
}

TEST_F(LaunchTest, WhileTheGameRunsTheLauncherStaysAndLogWindowsComeAndGo) {
  const fs::path stop = home_.root() / "stop";
  // The script prints a line, waits for the stop file and then prints another, so the test decides
  // when the game ends.
  games_->StartJavaGame(configuration(javaRunning("echo first line; while [ ! -f " + stop.string() +
                                                  " ]; do sleep 0.02; done; echo last line; exit 0")),
                        kInstanceId);
  ASSERT_TRUE(telemetry_.waitFor("java_started"));
  // The game is certainly still running here, because the stop file has not been written yet.
  EXPECT_FALSE(games_->CanCloseApplication());

  auto window = std::make_shared<testsupport::RecordingConsumer>();
  auto other = std::make_shared<testsupport::RecordingConsumer>();
  games_->AttachLogConsumer(kInstanceId + 1, other);  // no such game: nothing happens
  games_->AttachLogConsumer(kInstanceId, other);
  games_->AttachLogConsumer(kInstanceId, window);     // replaces the first window
  games_->DetachLogConsumer(other);                   // attached nowhere any more
  bool sawFirst = false;
  // The window was attached after the start, so the first line may have been printed before or
  // after that. It has to arrive in both cases, within 10 seconds.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !sawFirst && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    for (const LogEntry& entry : window->entries())
      sawFirst = sawFirst || entry.message == "first line";
  EXPECT_TRUE(sawFirst);
  games_->DetachLogConsumer(window);
  // Counted after the detach and before the game may go on, so the last line must not change the
  // number.
  const std::size_t seen = window->entries().size();
  writeFile(stop, "");
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  EXPECT_TRUE(games_->CanCloseApplication());
  EXPECT_EQ(window->entries().size(), seen);
  // This window was replaced before the stop file existed, so the last line cannot belong to it.
  for (const LogEntry& entry : other->entries())
    EXPECT_NE(entry.message, "last line");
}

// A log window opened late shows the run from its first line, whether the game has ended or
// still writes.
TEST_F(LaunchTest, ALogWindowAttachedLateGetsTheRunFromItsFirstLine) {
  // Picks out the lines of the game itself, in order. Entries of another source would upset the
  // exact comparison.
  const auto gameLines = [](const std::vector<LogEntry>& entries) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : entries)
      if (entry.source == LogEntry::Source::Game)
        texts.push_back(entry.message);
    return texts;
  };
  const std::vector<std::string> five{"line 1", "line 2", "line 3", "line 4", "line 5"};

  // Five lines, and the game is over before the window registers.
  games_->StartJavaGame(configuration(javaRunning("for i in 1 2 3 4 5; do echo line $i; done; exit 0")),
                        kInstanceId);
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  auto late = std::make_shared<testsupport::RecordingConsumer>();
  // The process is gone by now, so its lines can come only from the log kept for the run.
  games_->AttachLogConsumer(kInstanceId, late);
  ASSERT_TRUE(late->waitForEntries(5));
  EXPECT_EQ(gameLines(late->entries()), five);
  games_->DetachLogConsumer(late);
  // The second half begins on a controller that has seen no run yet.
  letTheGamesEnd();
  makeGameController();

  // Five lines, then the game waits for the window and writes five more.
  const fs::path listening = home_.root() / "listening";
  {
    model::GameInstances::WriteAccess access;
    access.get().findById(kInstanceId)->state = model::GameInstanceState::Waiting;
  }
  // The log still holds java_started from the first half, and the wait below would return before
  // the second game runs.
  telemetry_.clear();
  games_->StartJavaGame(configuration(javaRunning("for i in 1 2 3 4 5; do echo line $i; done; while [ ! -f " +
                                                  listening.string() + " ]; do sleep 0.02; done; "
                                                  "for i in 6 7 8 9 10; do echo line $i; done; exit 0")),
                        kInstanceId);
  ASSERT_TRUE(telemetry_.waitFor("java_started"));
  auto window = std::make_shared<testsupport::RecordingConsumer>();
  games_->AttachLogConsumer(kInstanceId, window);
  writeFile(listening, "");
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  std::vector<std::string> ten = five;
  for (int i = 6; i <= 10; ++i)
    ten.push_back("line " + std::to_string(i));
  ASSERT_TRUE(window->waitForEntries(10));
  // Ten lines in order, with no gap and no repeat where the kept lines meet the live ones.
  EXPECT_EQ(gameLines(window->entries()), ten);
}

// The logs of runs that are over stay for the newest few only: memory stays bounded however
// many games a session starts.
TEST_F(LaunchTest, OnlyTheNewestLogsOfRunsThatAreOverAreKept) {
  JavaLaunchConfiguration failing = configuration(javaRunning("exit 0"));
  // A name without colons cannot be resolved, so the launch fails at once. That is enough for a
  // run that is over, and no process is needed.
  failing.libraries.front().name = "not-coordinates";
  // Two runs more than are kept. The ids start at 100, so the runs with ids 100 and 101 are the
  // ones expected to lose their logs.
  const std::uint32_t runs = static_cast<std::uint32_t>(GameController::kKeptRunLogs) + 2;
  for (std::uint32_t id = 100; id < 100 + runs; ++id)
    games_->StartJavaGame(failing, id);
  // Windows for every run, the oldest first: once the kept runs' windows have their lines, an
  // older window attached to a log would have had its lines too.
  std::vector<std::shared_ptr<testsupport::RecordingConsumer>> windows;
  for (std::uint32_t id = 100; id < 100 + runs; ++id) {
    windows.push_back(std::make_shared<testsupport::RecordingConsumer>());
    games_->AttachLogConsumer(id, windows.back());
  }
  // The first index is runs minus the number kept, which is 2.
  for (std::uint32_t i = runs - GameController::kKeptRunLogs; i < runs; ++i)
    EXPECT_TRUE(windows[i]->waitForEntries(1)) << "run " << i;
  // Covers the indexes 0 and 1, the two oldest runs.
  for (std::uint32_t i = 0; i < runs - GameController::kKeptRunLogs; ++i)
    EXPECT_TRUE(windows[i]->entries().empty()) << "run " << i;
  for (const auto& window : windows)
    games_->DetachLogConsumer(window);
}

// Packs a small runtime tree as a release, publishes it with a manifest and launches without a
// Java of the profile's own. The launch has to download, install and start that runtime while a
// subscription records the progress values.
TEST_F(LaunchTest, TheRuntimeComesFromTheDeliveryServiceAndTheBarOnlyMovesOn) {
  fakes::FakeDeliveryService delivery;
  const fs::path tree = home_.root() / "runtime-tree";
  writeFile(tree / "bin" / "java", "#!/bin/sh\nexit 0\n");
  fs::permissions(tree / "bin" / "java", fs::perms::owner_all);
  writeFile(tree / "release", std::string(4096, 'r'));
  const fakes::BuiltRelease release = fakes::ReleaseBuilder::build(delivery, tree, {});
  Json::Value all(Json::objectValue);
  // The manifest is nested by platform and then by component. The component's value does not exist
  // yet, and append makes it an array with this release as its single entry.
  all[javaRuntimePlatform()]["jre-legacy"].append(release.entry);
  delivery.publish("/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
                   all.toStyledString());
  BuildInfo info = buildInfo();
  // Replaces the address from the fixture, which offers no manifest. The published path above
  // begins with the same prefix.
  info.metadataBaseUrl = delivery.url(fakes::FakeDeliveryService::Host::First, "/v1/products");
  setBuildInfoForTesting(info);

  {
    model::DownloadQueue::WriteAccess queue;
    // Entries left from earlier tests may carry the same instance id and would pass the filter of
    // the observer below.
    queue.get() = model::DownloadQueue{};
  }
  std::mutex progressLock;
  std::vector<double> progress;
  // The subscription is declared after the lock and the vector it writes to, so it is destroyed
  // before them.
  model::Subscription watching = model::DownloadQueue::subscribe(
      [&](const model::DownloadQueue& queue) {
        for (const auto& [id, entry] : queue.pool) {
          std::lock_guard<std::mutex> held(progressLock);
          // A value equal to the last one is skipped, so the vector holds changes only. A step
          // backwards is a change too and is caught by the loop below.
          if (entry.gameInstanceId == kInstanceId && (progress.empty() || progress.back() != entry.progress))
            progress.push_back(entry.progress);
        }
      },
      false);
  JavaLaunchConfiguration config = configuration("");
  config.javaDir.reset();
  games_->StartJavaGame(config, kInstanceId);
  EXPECT_EQ(waitForEnd().state, model::GameInstanceState::Ended);
  EXPECT_TRUE(record().errors.empty());
  const JavaRuntimePaths paths(javaRuntimeBase(), javaRuntimePlatform(), "jre-legacy");
  const fs::path java(paths.executable.string());
  ASSERT_TRUE(fs::exists(java));
  // The runtime can be started only if the execute permission survived packing and installation.
  EXPECT_NE(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The first step up from the executable gives its bin folder, the second the folder around that,
  // and the third the platform's directory.
  EXPECT_EQ(paths.executable.parent_path().parent_path().parent_path(), paths.platformDir);
  std::lock_guard<std::mutex> held(progressLock);
  ASSERT_FALSE(progress.empty());
  bool passedRuntimeStart = false;
  bool passedRuntimeEnd = false;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_GE(progress[i], progress[i - 1]);
    }
    // The upper bound is exclusive: 0.8 sets the first flag and not the second, while 0.9 sets the
    // second and not the first. The bar therefore has to stop at least once inside this range.
    passedRuntimeStart = passedRuntimeStart || (progress[i] >= 0.7 && progress[i] < 0.9);
    passedRuntimeEnd = passedRuntimeEnd || progress[i] >= 0.9;
  }
  EXPECT_TRUE(passedRuntimeStart);
  EXPECT_TRUE(passedRuntimeEnd);
  EXPECT_EQ(progress.back(), 1.0);
}

}  // namespace
}  // namespace quillmere_java
