#include <gtest/gtest.h>

#include <vector>

#include "launcher/browser/ResourceManager.h"

namespace browser {
namespace {

// A provider that takes URLs with its prefix and answers (or keeps) them as the test says.
class ScriptedProvider : public ResourceProvider {
 public:
  enum class Mode { Answer, PassOn, Stop, Keep };
  ScriptedProvider(std::string name, std::string prefix, Mode mode, std::vector<std::string>& log)
      : name_(std::move(name)), prefix_(std::move(prefix)), mode_(mode), log_(log) {}

  bool OnRequest(const std::shared_ptr<ResourceRequest>& request) override {
    if (request->url().rfind(prefix_, 0) != 0) return false;
    log_.push_back(name_ + ":" + request->url());
    switch (mode_) {
      case Mode::Answer: {
        ResourceResponse response;
        response.body = std::make_shared<const std::string>(name_);
        request->Continue(response);
        break;
      }
      case Mode::PassOn: request->Continue(std::nullopt); break;
      case Mode::Stop: request->Stop(); break;
      case Mode::Keep: kept.push_back(request); break;
    }
    return true;
  }

  std::vector<std::shared_ptr<ResourceRequest>> kept;

 private:
  std::string name_, prefix_;
  Mode mode_;
  std::vector<std::string>& log_;
};

struct Outcome {
  int calls = 0;
  std::optional<ResourceResponse> response;
};

ResourceFinish record(Outcome& outcome) {
  return [&outcome](std::optional<ResourceResponse> r) {
    ++outcome.calls;
    outcome.response = std::move(r);
  };
}

TEST(ResourceManagerTest, ProvidersAreAskedByOrderThenByArrival) {
  std::vector<std::string> log;
  ResourceManager manager;
  manager.AddProvider(std::make_unique<ScriptedProvider>("late", "varnok://", ScriptedProvider::Mode::Answer, log), 60, "late");
  manager.AddProvider(std::make_unique<ScriptedProvider>("first", "varnok://", ScriptedProvider::Mode::PassOn, log), 50, "first");
  manager.AddProvider(std::make_unique<ScriptedProvider>("second", "https://", ScriptedProvider::Mode::Answer, log), 50, "second");
  Outcome outcome;
  manager.handle("varnok://launcher/log.html?token=42#end", record(outcome));
  EXPECT_EQ(log, (std::vector<std::string>{"first:varnok://launcher/log.html",
                                           "late:varnok://launcher/log.html"}));
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(*outcome.response->body, "late");
}

TEST(ResourceManagerTest, NoProviderGivesARealNotFound) {
  std::vector<std::string> log;
  ResourceManager manager;
  manager.AddProvider(std::make_unique<ScriptedProvider>("p", "varnok://", ScriptedProvider::Mode::PassOn, log), 50, "p");
  Outcome passed, declined;
  manager.handle("varnok://launcher/missing.js", record(passed));
  manager.handle("https://elsewhere/", record(declined));
  for (const Outcome* o : {&passed, &declined}) {
    ASSERT_EQ(o->calls, 1);
    ASSERT_TRUE(o->response);
    EXPECT_EQ(o->response->status, 404);
  }
}

TEST(ResourceManagerTest, StopAndDroppedRequestsFailTheLoadOnce) {
  std::vector<std::string> log;
  ResourceManager manager;
  manager.AddProvider(std::make_unique<ScriptedProvider>("stop", "varnok://stop", ScriptedProvider::Mode::Stop, log), 50, "stop");
  auto keeper = std::make_unique<ScriptedProvider>("keep", "varnok://keep", ScriptedProvider::Mode::Keep, log);
  ScriptedProvider* keep = keeper.get();
  manager.AddProvider(std::move(keeper), 50, "keep");
  Outcome stopped, dropped;
  manager.handle("varnok://stop/a", record(stopped));
  manager.handle("varnok://keep/b", record(dropped));
  EXPECT_EQ(stopped.calls, 1);
  EXPECT_FALSE(stopped.response);
  EXPECT_EQ(dropped.calls, 0);
  keep->kept.front()->Continue(ResourceResponse{});  // answered once; later answers are ignored
  keep->kept.front()->Stop();
  keep->kept.clear();
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_TRUE(dropped.response);
}

TEST(ResourceManagerTest, RequestOutlivingItsManagerIsStillAnswered) {
  std::vector<std::string> log;
  auto manager = std::make_unique<ResourceManager>();
  auto keeper = std::make_unique<ScriptedProvider>("keep", "", ScriptedProvider::Mode::Keep, log);
  ScriptedProvider* keep = keeper.get();
  manager->AddProvider(std::move(keeper), 50, "keep");
  Outcome outcome;
  manager->handle("varnok://launcher/index.html", record(outcome));
  auto request = keep->kept.front();
  keep->kept.clear();
  manager.reset();
  request->Continue(std::nullopt);  // the next provider would be asked: there is none
  ASSERT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.response->status, 404);
}

}  // namespace
}  // namespace browser
