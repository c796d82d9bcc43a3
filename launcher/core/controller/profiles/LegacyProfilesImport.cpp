// The conversion of the layouts of older launchers: their profiles, settings and logins.
#include <date/date.h>

#include <algorithm>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/utils/SentryAPI.h"
#include "launcher/core/controller/profiles/PreferencesManager.h"

namespace controller::quillmere_java {
namespace {

using model::quillmere_java::QuillmereJavaConfiguration;

// A missing list contains nothing. Callers for whom "no list" means something else must test the
// optional themselves, as convertLegacyProfiles does for release candidates.
bool contains(const std::optional<std::vector<std::string>>& list, const char* value) {
  return list && std::find(list->begin(), list->end(), value) != list->end();
}

// An integer within the 32-bit range, or nothing.
std::optional<int> integerMember(const Json::Value& value) {
  // isIntegral also accepts a number written as 2.0; isInt then keeps out values for which asInt
  // would fail.
  if (!value.isIntegral() || !value.isInt())
    return std::nullopt;
  return value.asInt();
}

}  // namespace

std::string formatTicksIso8601(std::chrono::system_clock::time_point time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  // The number of fractional digits follows from the tick unit: a time of zero gives
  // "1970-01-01T00:00:00.0000000Z". A finer clock is cut to the unit by the floor, not rounded up.
  return date::format("%FT%TZ", std::chrono::floor<Ticks>(time));
}

std::optional<int> profilesFormatNumber(const Json::Value& document) {
  if (!document.isObject())
    return std::nullopt;
  // A null "version" falls through to the older key. {"version": 3} gives 3, and {} ends at 1, the
  // format loadProfiles sends to the legacy import.
  if (document.isMember("version") && !document["version"].isNull())
    return integerMember(document["version"]);
  if (!document.isMember("launcherVersion"))
    return 1;
  const Json::Value& launcherVersion = document["launcherVersion"];
  // Checked before isMember, which may only be asked of an object or null.
  if (!launcherVersion.isObject())
    return std::nullopt;
  if (!launcherVersion.isMember("profilesFormat"))
    return 1;
  return integerMember(launcherVersion["profilesFormat"]);
}

qm_java_model::ProfilesFileAccountData convertLegacyUsers(const LegacyLauncherProfilesFile& legacy) {
  qm_java_model::ProfilesFileAccountData data;
  for (const auto& [key, login] : legacy.authenticationDatabase) {
    // The newer layout is keyed by account id, so a login without one has no place in it and
    // cannot become the selected user either.
    if (!login.userid)
      continue;
    // Logins that share a userid meet in one entry: their profiles add up, while token and
    // username are those of the login visited last.
    model::quillmere_java::PersistentUserData& entry = data.authenticationDatabase[*login.userid];
    entry.accessToken = login.accessToken;
    entry.username = login.username;
    // The uuid only tells whether the login has a game profile; the profile's id is the key of the
    // old entry.
    if (login.uuid)
      entry.profiles[key].displayName = login.displayName.value_or("[Unknown]");
    if (legacy.selectedUser && *legacy.selectedUser == key) {
      model::quillmere_java::SelectedData selected;
      selected.account = *login.userid;
      if (login.uuid)
        selected.profile = key;
      data.selectedUser = std::move(selected);
    }
  }
  data.clientToken = legacy.clientToken;
  return data;
}

void convertLegacyProfiles(const LegacyLauncherProfilesFile& legacy,
                           model::quillmere_java::LauncherProfilesFile& file,
                           const std::string& now) {
  // Gives converted profiles a fixed old time, so that the selected one, stamped with `now`, is
  // the most recently used.
  static const std::string kEpoch = formatTicksIso8601(std::chrono::system_clock::time_point());
  std::vector<std::string> releaseCandidates;
  std::vector<std::string> snapshotCandidates;
  model::quillmere_java::ProfilesFileSettings& settings = file.settings;
  for (const auto& [id, old] : legacy.profiles) {
    QuillmereJavaConfiguration profile;
    profile.type = "custom";
    profile.name = old.name;
    profile.lastVersionId = old.lastVersionId;
    profile.resolution = old.resolution;
    profile.gameDir = old.gameDir;
    profile.javaDir = old.javaDir;
    profile.javaArgs = old.javaArgs;
    profile.created = kEpoch;
    profile.lastUsed = legacy.selectedProfile && *legacy.selectedProfile == id ? now : kEpoch;
    if (contains(old.allowedReleaseTypes, "snapshot")) {
      settings.enableSnapshots = true;
      // A profile that allows snapshots but pins no version follows the newest one, which makes it
      // a candidate for the built-in snapshot profile. Release candidates need the list to be
      // missing, so no profile can be in both lists.
      if (!old.lastVersionId)
        snapshotCandidates.push_back(id);
    }
    if (contains(old.allowedReleaseTypes, "old_alpha") || contains(old.allowedReleaseTypes, "old_beta"))
      settings.enableHistorical = true;
    if (!old.allowedReleaseTypes && !old.lastVersionId)
      releaseCandidates.push_back(id);
    // The settings are shared by all profiles and are only switched one way in this loop: a single
    // old profile with the option is enough, and later profiles do not undo it.
    if (old.javaDir || old.javaArgs)
      settings.enableAdvanced = true;
    if (old.useWexlorCrashService && !*old.useWexlorCrashService)
      settings.crashAssistance = false;
    if (old.launcherVisibilityOnGameClose &&
        old.launcherVisibilityOnGameClose->find("keep") != std::string::npos) {
      settings.keepLauncherOpen = true;
      settings.showGameLog = true;
    }
    file.profiles[id] = std::move(profile);
  }
  const auto promote = [&](const std::vector<std::string>& candidates, const char* type,
                           const char* icon) {
    // Promotes only a clear case. With two candidates neither can be told to be the built-in one,
    // so both stay "custom".
    if (candidates.size() != 1)
      return;
    QuillmereJavaConfiguration& profile = file.profiles[candidates.front()];
    profile.type = type;
    profile.icon = icon;
    profile.created.reset();
  };
  promote(releaseCandidates, "latest-release", "Meadow");
  promote(snapshotCandidates, "latest-snapshot", "Workbench");
}

void migrateLegacyUserData(const qm_java_model::ProfilesFileAccountData& data,
                           model::accounts::AccountData& accounts) {
  QUILL_LOG(Debug) << "Migrating Varnok user data";
  const auto& selected = data.selectedUser;
  for (const auto& [accountId, entry] : data.authenticationDatabase) {
    // An account cannot be built without a username; the other logins are still migrated.
    if (!entry.username) {
      QUILL_LOG_BREADCRUMB(Warning, config) << "Missing username in legacy data. Ignoring this login.";
      continue;
    }
    std::optional<model::accounts::QuillmereProfile> profile;
    const auto choose = [&](const auto& found) {
      if (found != entry.profiles.end())
        profile = model::accounts::QuillmereProfile(found->first, found->second.displayName);
    };
    // The selected account gets its selected profile, or none if that id is not among its
    // profiles. Other accounts, and a selected one that names no profile, get the first profile in
    // the map's order.
    if (selected && selected->account == accountId && selected->profile)
      choose(entry.profiles.find(*selected->profile));
    else
      choose(entry.profiles.begin());
    model::accounts::Account account(accountId, *entry.username, profile, std::nullopt,
                                     entry.accessToken, false, false, true);
    account.legacy = entry.username->find('@') == std::string::npos;
    account.hasMultipleProfiles = entry.profiles.size() > 1;
    // Registered before the account goes into the store, so its secrets are on the list by the
    // time other code can reach it.
    account.addSecretsToLoggingBlacklist();
    accounts.setActiveAccount(account);
  }
  if (!data.clientToken.empty())
    accounts.varnokClientToken = data.clientToken;
  // Covers a token that was in the store before as well, since an empty one in the old data does
  // not replace it.
  if (accounts.varnokClientToken && !accounts.varnokClientToken->empty())
    SentryAPI::addToLoggingBlacklist(*accounts.varnokClientToken);
  // Comes after the loop because setActiveAccount ran there for each migrated login. A selected
  // account that was skipped for want of a username is not found, and the active account then
  // stays as the loop left it.
  if (selected) {
    if (const model::accounts::Account* account = accounts.findByRemoteId(selected->account))
      accounts.activeAccountLocalId = account->localId;
  }
}

}  // namespace controller::quillmere_java
