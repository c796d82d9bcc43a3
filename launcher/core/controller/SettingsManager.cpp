/*
 * Reads the settings file into the model at construction, fills in what is absent and derives the
 * list of update channels from the result. Loading writes the file itself when it had to change
 * something, since no listener exists yet; after subscribe() the listener does the saving.
 */
#include "launcher/core/controller/SettingsManager.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/StringUtils.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/io/SystemUtils.h"
#include "launcher/core/model/JointWriteAccess.h"
#include "launcher/core/model/LauncherSettings.h"
#include "launcher/core/model/Versions.h"
#include "launcher/core/utils/PersistentStructFiles.h"

namespace controller {
namespace {

// The built-in names come first and the custom ones keep their order: a custom list of "nightly"
// gives "release", "beta", "nightly".
std::vector<std::string> channelsOf(const model::LauncherSettings& settings) {
  std::vector<std::string> channels = {"release", "beta"};
  channels.insert(channels.end(), settings.customChannels.begin(), settings.customChannels.end());
  return channels;
}

uint64_t randomDeviceId() {
  std::random_device source;
  std::uniform_int_distribution<uint64_t> full;
  return full(source);
}

bool isBuiltInChannel(const std::string& channel) {
  const auto is = [&channel](std::string_view name) {
    return varnok::text::equalsIgnoreCase(channel.data(), channel.size(), name.data(),
                                          name.size());
  };
  return is("release") || is("beta");
}

}  // namespace

SettingsManager::SettingsManager(varnok::filesystem::base_filesystem& filesystem,
                                 const std::shared_ptr<EventThread>& /*eventThread*/,
                                 const varnok::filesystem::path& workDirectory)
    : filesystem_(filesystem), workDirectory_(workDirectory) {
  load();
}

void SettingsManager::load() {
  QUILL_LOG(Debug) << "<> Loading settings!";
  // One joint access covers both stores, so the settings and the channel list derived from them
  // change together.
  model::JointWriteAccess<model::Versions, model::LauncherSettings> access;
  model::LauncherSettings& settings = access.get<model::LauncherSettings>();
  model::LauncherSettings loaded;
  bool changed = false;
  if (!model::loadFromFile(loaded, filesystem_, workDirectory_)) {
    const varnok::filesystem::path file = workDirectory_ / loaded.fileName();
    std::error_code ec;
    // Only a clear "does not exist" counts as a first start; if the check itself fails, the case
    // is logged as a failed read.
    if (!filesystem_.exists(file, ec) && !ec) {
      // A first start: nothing to read, so nothing failed.
      QUILL_LOG(Info) << "No main configuration file yet; defaults are used: "
                      << SentryAPI::sanitize(PathAliases::instance().apply(file));
    } else {
      QUILL_LOG_BREADCRUMB(Error, parsing)
          << "Failed parsing main configuration file: "
          << SentryAPI::sanitize(PathAliases::instance().apply(file));
    }
    // What did read stays; the next save keeps the file that failed aside first.
    changed = true;
  }
  settings = loaded;
  if (!settings.deviceId) {
    settings.deviceId = randomDeviceId();
    changed = true;
  }
  // Built-in names match in any letter case, so "Beta" is not added to the custom channels. An
  // unlisted "nightly" is, and this has to happen before the channel list is built below.
  if (!isBuiltInChannel(settings.channel)) {
    const auto& custom = settings.customChannels;
    if (std::find(custom.begin(), custom.end(), settings.channel) == custom.end()) {
      settings.customChannels.push_back(settings.channel);
      changed = true;
    }
  }
  access.get<model::Versions>().availableChannels = channelsOf(settings);
  if (settings.locale.empty()) {
    const std::vector<std::string> languages = getPreferredUILanguages();
    settings.locale = languages.empty() ? "en-us" : languages.front();
    changed = true;
  }
  // A file that loaded and needed no repair is left untouched.
  if (changed)
    model::writeJsonFile(settings, filesystem_, workDirectory_);
}

void SettingsManager::subscribe() {
  // Needs a shared owner, which does not exist yet during construction; hence a separate call. The
  // weak pointer keeps the listener from prolonging the manager's life, and once the manager is
  // gone a change is simply not saved.
  subscription_ = model::LauncherSettings::subscribe(
      [weak = weak_from_this()](const model::LauncherSettings& settings) {
        if (const auto self = weak.lock())
          model::writeJsonFile(settings, self->filesystem_, self->workDirectory_);
      },
      false);
}

void SettingsManager::publishAvailableChannels() {
  std::vector<std::string> channels;
  {
    // The list is copied out in this block, so the settings are released before the versions are
    // opened.
    model::LauncherSettings::WriteAccess settings;
    channels = channelsOf(settings.peek());
  }
  model::Versions::WriteAccess versions;
  versions.get().availableChannels = std::move(channels);
}

}  // namespace controller
