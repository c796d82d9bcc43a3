/*
 * Runs the real launcher controller and UI context inside the test process, against services
 * hosted in that same process. Construction empties the shared models and brings the services up,
 * and start() then builds the controller and the context once. Play and sign-in are sent as named
 * methods with JSON parameters through the context's core, and both start the launcher if needed.
 * Versions are offered to the metadata service before that start. Destruction shuts the context
 * down first and releases the services last.
 */
#include "tests/e2e/game_launch/LocalLauncher.h"

#include <httplib.h>

#include <json/reader.h>
#include <json/writer.h>

#include "common/src/net/CurlApi.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/ControllerCore.h"
#include "launcher/core/model/DownloadQueue.h"
#include "launcher/core/model/GameInstances.h"
#include "launcher/core/model/SystemInfo.h"
#include "launcher/core/model/quillmere_java/GameVersions.h"
#include "tests/fakes/RawSocketServer.h"
#include "tests/launcher/cef_ui/bridge/RunUntil.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/model/RegisterModelTypes.h"

namespace e2e {
namespace {

Json::Value parseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  // The reader belongs to the caller, so it is held in a unique_ptr. The outcome of the parse is
  // not reported and no error text is collected.
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  return value;
}

}  // namespace

LocalLauncher::LocalLauncher(std::filesystem::path workDirectory) : workDirectory_(std::move(workDirectory)) {
  browser::UiThread::bind();
  varnok::net::CurlApi::load();
  // The models outlive a launcher of this process: each starts from none of the last one's
  // games, downloads, profiles and versions.
  model::GameInstances::WriteAccess().get().instances.clear();
  model::DownloadQueue::WriteAccess().get() = model::DownloadQueue{};
  model::quillmere_java::LauncherProfilesFile::WriteAccess().get() = model::quillmere_java::LauncherProfilesFile{};
  model::quillmere_java::GameVersions::WriteAccess().get() = model::quillmere_java::GameVersions{};
  services_ = std::make_unique<LocalGameServices>();
}

LocalLauncher::~LocalLauncher() {
  if (context_) {
    context_->Shutdown();
    // The condition never holds and the patience is zero, so this waits for no outcome. It runs
    // after Shutdown while the context and controller still exist.
    runUntil([] { return false; }, std::chrono::milliseconds(0));
  }
  context_.reset();
  controller_.reset();
  // The queue's idle connections would hold the services' stop: they go first.
  services_.reset();
}

void LocalLauncher::start() {
  // The context doubles as the mark of a started launcher, so the methods that call start() first
  // can do so every time.
  if (context_)
    return;
  // As the launcher's start makes it: with the product manager and the sign-in library's
  // worker, so that accounts can sign in.
  model::registerModelTypes();
  const auto workDir = varnok::filesystem::path::from_native_string(workDirectory_.string());
  auto net = std::make_shared<varnok::net::NetQueue>();
  worker_ = std::make_shared<io::xasync::TaskQueueWorker>();
  worker_->start();
  controller_ = std::make_shared<controller::LauncherController>(
      fs_, workDir, std::nullopt, std::nullopt, std::make_shared<controller::ProductManager>(fs_, net, nullptr, workDir),
      net, worker_, nullptr, true);
  controller_->registerMethods();
  {
    // The application directory, where JavaCheck.jar lies in "game".
    model::SystemInfo::WriteAccess info;
    // The surrounding block ends the write access before the context is created and started.
    info.get().appDir = QUILL_APPLICATION_DIR;
  }
  context_ = std::make_shared<client::MainContext>(client::coreOfController(controller_), fs_);
  context_->InitializeWithoutEngineForTesting();
  context_->core().start();
  // The callbacks capture this object, so it must outlive every call the controller makes to them.
  controller_->setOpenMainWindowCallback([this] { ++mainWindowShown_; });
  controller_->setCloseWindowCallback([this] { ++mainWindowHidden_; });
  controller_->setCanCloseCallback([] {});
}

std::string LocalLauncher::releaseProfileId(std::chrono::milliseconds patience) {
  start();
  // An id once found is reused. A wait that timed out leaves it empty, so the next call looks
  // again.
  if (releaseProfile_.empty()) {
    runUntil(
        [&] {
          // Access is taken anew on each poll and released when the check returns, so the profiles
          // can change in between.
          model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
          for (const auto& [key, profile] : profiles.peek().profiles)
            if (profile.type == "latest-release")
              releaseProfile_ = key;
          return !releaseProfile_.empty();
        },
        patience);
  }
  return releaseProfile_;
}

void LocalLauncher::editReleaseProfile(
    const std::function<void(model::quillmere_java::QuillmereJavaConfiguration&)>& edit,
    std::chrono::milliseconds patience) {
  // The id is fetched before write access is taken, because the lookup takes write access to the
  // same model itself.
  const std::string id = releaseProfileId(patience);
  model::quillmere_java::LauncherProfilesFile::WriteAccess profiles;
  const auto found = profiles.get().profiles.find(id);
  if (found != profiles.get().profiles.end())
    edit(found->second);
}

client::MethodAnswer LocalLauncher::pressPlay(std::chrono::milliseconds patience) {
  const std::string profile = releaseProfileId(patience);
  return context_->core().runMethod("downloadConfiguration",
                                    R"({"id":")" + profile + R"(","playWhenCompleted":true})", {});
}

client::MethodAnswer LocalLauncher::signInLegacyAccount() {
  start();
  const auto account = devservices::DevServices::localLegacyAccount();
  Json::Value parameters;
  parameters["username"] = account.username;
  parameters["password"] = account.password;
  parameters["keepMeLoggedIn"] = true;
  return context_->core().runMethod("loginWithCredentials", Json::writeString(Json::StreamWriterBuilder(), parameters), {});
}

Json::Value LocalLauncher::releaseVersion() {
  fakes::FakeMetadataService& metadata = *services().gameMetadata();
  const Json::Value manifest = parseJson(metadata.manifestText());
  std::string path;
  for (const Json::Value& entry : manifest["versions"])
    if (entry["id"].asString() == "1.0")
      path = entry["url"].asString().substr(metadata.baseUrl().size());
  httplib::Client client(metadata.baseUrl());
  const auto answer = client.Get(path);
  // No answer, or a status other than 200, gives a null value.
  return answer && answer->status == 200 ? parseJson(answer->body) : Json::Value();
}

void LocalLauncher::offerVersion(const std::string& id, const Json::Value& version) {
  // The caller's value stays unchanged. The id inside the text is replaced so that it matches the
  // one it is offered under.
  Json::Value offered = version;
  offered["id"] = id;
  services().gameMetadata()->put({.id = id, .text = Json::writeString(Json::StreamWriterBuilder(), offered)});
}

void LocalLauncher::takeRuntimeServiceOffline() {
  // The port is a member so that it goes on refusing connections after this method returns. It
  // must exist before its URL can be put into the settings.
  offline_ = std::make_unique<fakes::RefusingPort>();
  BuildInfo build = buildInfo();
  build.metadataBaseUrl = offline_->url("/v1/products");
  setBuildInfoForTesting(build);
}

}  // namespace e2e
