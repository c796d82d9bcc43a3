/*
 * Turns a launcher controller into the set of functions the UI host calls, and gives the
 * controller its way back to the UI. Calls going in pass through closures that look the controller
 * up each time and answer with a harmless default once it is gone. Calls coming out are callbacks
 * that find the main context when they run, mostly by way of a task on the UI thread. The start
 * function joins the two directions: it installs the callbacks first and starts the controller
 * afterwards.
 */
#include "launcher/cef_ui/ControllerCore.h"

#include <json/json.h>

#include <sstream>

#include "common/src/logging/LogStatements.h"
#include "launcher/browser/UiThread.h"
#include "launcher/cef_ui/RootWindowManager.h"
#include "launcher/cef_ui/XalWebView.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/MethodCallRunner.h"
#include "launcher/core/controller/MethodInfo.h"
#include "launcher/core/game/LogConsumer.h"
#include "launcher/core/game/controller/GameController.h"

namespace client {

namespace {

using Tag = io::quillmereservices::PrivacyTagEnterprise;

// Runs `action` with the window manager on the UI thread; `what` names the request in the
// Warning (a breadcrumb of `category`) when the context or the manager is gone.
void withWindowManager(const std::string& what,
                       std::function<void(RootWindowManager&)> action,
                       logging::Category category = logging::Category::messaging) {
  // The task runs after the caller has returned, so the name and the action are captured by value.
  // The context is looked up inside the task, not at the time of the call, because it may go away
  // while the task is queued.
  browser::UiThread::post([what, action = std::move(action), category] {
    auto ignored = [&](const char* missing) {
      logging::BreadcrumbLine(logging::Level::Warning, __FILE__, __LINE__, category, "default")
              .attach(QUILL_LOG(Warning))
          << "Request to " << what << " ignored due to missing " << missing;
    };
    // This shared pointer keeps the context alive until the action has finished.
    auto context = MainContext::Get();
    if (!context) {
      ignored("main context");
      return;
    }
    if (auto manager = context->GetRootWindowManager()) {
      action(*manager);
    } else {
      ignored("window manager");
    }
  });
}

// Must run before the controller starts, so that no request of the running controller finds a
// callback unset. The callbacks hold neither the context nor the window manager, and so don't
// prolong the life of either.
void handUiCallbacks(controller::LauncherController& controller,
                     const std::shared_ptr<quillmere_java::GameController>& games) {
  // Goes to the context directly instead of through withWindowManager: CheckApplicationClose moves
  // itself to the UI thread, and it must be able to decide on a shutdown when there is no window
  // manager.
  controller.setCanCloseCallback([] {
    if (auto context = MainContext::Get()) {
      context->CheckApplicationClose();
    } else {
      QUILL_LOG_BREADCRUMB(Warning, messaging)
          << "Request to check if application can close ignored due to missing main context";
    }
  });
  controller.setOpenMainWindowCallback(
      [] { withWindowManager("open main window", [](RootWindowManager& m) { m.ShowMainWindow(); }); });
  // The controller stores the callback below, so a strong pointer in it would keep the game
  // controller alive for as long as the controller. Once the game controller is gone, a request to
  // start a game is dropped without a message.
  std::weak_ptr<quillmere_java::GameController> weakGames = games;
  controller.setStartJavaGameCallback(
      [weakGames](const JavaLaunchConfiguration& configuration, unsigned int id) {
        if (const auto games = weakGames.lock()) games->StartJavaGame(configuration, id);
      });
  // Runs on the caller's thread, since the caller needs the result: an empty optional means the
  // file was extracted, a string is the error text.
  controller.setExtractFileCallback(
      [](const std::string& entry,
         const varnok::filesystem::path& destination) -> std::optional<std::string> {
        auto context = MainContext::Get();
        if (!context) return std::string("UI isn't available yet.");
        const auto error = context->ExtractFile(entry, destination);
        return error ? std::optional<std::string>(error->toString()) : std::nullopt;
      });
  controller.setShowLogWindowCallback([](unsigned int id) {
    withWindowManager("show log window", [id](RootWindowManager& m) { m.ShowLogWindow(id); });
  });
  controller.setCloseWindowCallback(
      [] { withWindowManager("close window", [](RootWindowManager& m) { m.CloseMainWindow(); }); });
  controller.setSendCustomEventCallback([](const std::string& event) {
    withWindowManager("send custom event '" + event + "'",
                      [event](RootWindowManager& m) { m.SendCustomEvent(event); });
  });
  controller.setXalWebViewFactory(CreateXalWebView);
  controller.setCleanupXalCookiesCallback(CleanupXalCookies);
}

}  // namespace

void CleanupXalCookies() {
  // The action needs nothing from the manager; the helper supplies the posting and the Warning,
  // which the last argument files under xboxlive instead of messaging.
  withWindowManager(
      "cleanup xal cookies",
      [](RootWindowManager&) {
        // Each sign-in window's page has a context of its own that ends with the window: the
        // next sign-in starts without cookies, and no other window holds any of the sign-in.
        QUILL_LOG(Debug) << "Sign-in cookies are kept only by each sign-in window's own context";
      },
      logging::Category::xboxlive);
}

// With an empty controller the returned core has no functions set, so its user must test each one
// before calling it, as MainContext does.
LauncherCore coreOfController(const std::shared_ptr<controller::LauncherController>& controller) {
  LauncherCore core;
  if (!controller) return core;
  // The pool and the UI host keep the controller only weakly: shutdown releases it.
  std::weak_ptr<controller::LauncherController> weak = controller;
  core.hasActiveGame = [weak] {
    auto c = weak.lock();
    return c && c->hasActiveGame();
  };
  // Looks the method up anew on each call. Null stands both for a name without a record and for a
  // controller that is gone, and the two questions below then answer false. The shared pointer
  // keeps the record valid after the controller reference is released here.
  auto record = [weak](const std::string& name) -> std::shared_ptr<const controller::MethodInfo> {
    auto c = weak.lock();
    return c ? c->findMethod(name) : nullptr;
  };
  core.runsOnWorker = [record](const std::string& name) {
    auto method = record(name);
    return method && method->runsOnWorker();
  };
  core.waitsForFuture = [record](const std::string& name) {
    auto method = record(name);
    return method && method->waitsForFuture();
  };
  // The strong reference taken here lasts for the whole call, so the controller can't be destroyed
  // under a running method. A null record isn't handled here: it goes to runMethodCall together
  // with the name.
  core.runMethod = [weak](const std::string& name, const std::string& parameters,
                          const std::stop_token& stop) {
    auto c = weak.lock();
    if (!c) return MethodAnswer::failure("SHUTTING_DOWN", "The launcher is shutting down.");
    const controller::MethodAnswer answer =
        controller::runMethodCall(c->findMethod(name), name, parameters, stop);
    // The controller's answer and the UI host's are different types with the same short name, so
    // the fields are copied one by one. Without an error the three error fields keep their
    // defaults.
    MethodAnswer out;
    out.success = answer.success;
    out.resultJson = answer.result;
    if (answer.error) {
      out.errorCode = std::string(answer.error->errorCodeName());
      out.errorMessage = answer.error->errorMessage;
      out.errorData = answer.error->errorData;
    }
    return out;
  };
  core.postTelemetryEvent = [weak](const std::string& name, int tag, const std::string& json) {
    auto c = weak.lock();
    if (!c) return;
    Json::Value data;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(json);
    // Text that isn't JSON is reported and the event dropped. The text "null", which MainContext
    // sends at shutdown, parses to a null value and is passed on.
    if (!Json::parseFromStream(reader, in, &data, &errors)) {
      QUILL_LOG_REPORT(Error) << "Failed to parse telemetry event sent by UI: " << json;
      return;
    }
    c->postTelemetryEvent(name, static_cast<Tag>(tag), data);
  };
  // The one game controller of the process; the UI host's core holds it until shutdown.
  auto games = std::make_shared<quillmere_java::GameController>(controller, &controller->getFilesystem());
  // A pending start is the reverse of the game controller's answer: when it says the application
  // can't close, this returns true and the launcher hides instead of shutting down.
  core.gameStartPending = [games] { return !games->CanCloseApplication(); };
  core.attachLogConsumer = [games](unsigned int id, std::shared_ptr<LogConsumer> consumer) {
    games->AttachLogConsumer(id, std::move(consumer));
  };
  core.detachLogConsumer = [games](const std::shared_ptr<LogConsumer>& consumer) {
    games->DetachLogConsumer(consumer);
  };
  // This function and the shutdown function below hold the controller strongly, unlike the
  // closures above. The references end when the UI host replaces its core with an empty one, after
  // calling shutdown.
  core.start = [controller, games] {
    handUiCallbacks(*controller, games);
    controller->start();
  };
  core.shutdown = [controller] { controller->shutdown(); };
  core.netQueue = controller->getNetQueue();
  return core;
}

}  // namespace client
