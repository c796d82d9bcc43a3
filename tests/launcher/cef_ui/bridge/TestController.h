#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/src/filesystem/base_filesystem.h"
#include "common/src/net/NetQueue.h"
#include "launcher/core/controller/LauncherController.h"
#include "launcher/core/controller/ProductManager.h"
#include "launcher/core/io/xasync/TaskQueueWorker.h"
#include "launcher/core/model/RegisterModelTypes.h"

// A real launcher controller of the browser process over the work directory `dir`, with its
// methods registered and not started, the product instances `makeInstance` makes (none by
// default) and, with a task-queue worker, an accounts controller. The caller shuts it down.
inline std::shared_ptr<controller::LauncherController> makeTestController(
    varnok::filesystem::base_filesystem& fs, const std::string& dir,
    const std::function<controller::ProductManager::InstanceFactory(
        const std::shared_ptr<varnok::net::NetQueue>&)>& makeInstance = {},
    std::shared_ptr<io::xasync::TaskQueueWorker> worker = nullptr) {
  model::registerModelTypes();
  const auto workDir = varnok::filesystem::path::from_native_string(dir);
  auto net = std::make_shared<varnok::net::NetQueue>();
  auto products = std::make_shared<controller::ProductManager>(
      fs, net, nullptr, workDir,
      makeInstance ? makeInstance(net) : controller::ProductManager::InstanceFactory());
  auto launcher = std::make_shared<controller::LauncherController>(
      fs, workDir, std::nullopt, std::nullopt, products, net, std::move(worker), nullptr, true);
  launcher->registerMethods();
  return launcher;
}
