/*
 * Answers the launcher's skin methods by joining three sources: the skins model saved to a file,
 * the account store, and the game services reached over the network. Reads go through
 * cachedProfile() to the cache, which calls fetchSkinsAndCapes() on a miss. Saves and deletes
 * change the model, and the subscription made in init() passes changes on to the file saver.
 * activateSkin() sends the cape and the skin to the services, then updates the cached entry and
 * the model. init() must run first, since it creates the client that the network methods call.
 */
#include "launcher/core/controller/skins/SkinManager.h"

#include <algorithm>
#include <utility>

#include "common/src/build/Constants.h"
#include "common/src/logging/LogStatements.h"
#include "common/src/text/Base64.h"
#include "common/src/text/Iso8601.h"
#include "launcher/core/controller/Controller.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/controller/skins/ProfileImages.h"
#include "launcher/core/controller/skins/SkinsFile.h"
#include "launcher/core/io/quillmereservices/QuillmereServicesApi.h"

namespace controller {
namespace {

using model::quillmere_java::Skin;
using model::quillmere_java::Skins;

MethodError failure(MethodErrorCodes code, std::string message) {
  return MethodError(code, std::move(message));
}

// What the profile read needs of an account, copied so that no lock is held for the network.
struct AccountView {
  bool validToken = false;
  std::optional<std::string> accessToken;
  std::string profileId;
};

// The references into the account map hold only while `access` lives, so what is needed is copied
// into the view before returning. Nothing means no such account; an account without a game profile
// still gives a view, with an empty profileId.
std::optional<AccountView> viewAccount(const std::string& localId) {
  model::accounts::AccountData::WriteAccess access;
  const auto& accounts = access.peek().accounts;
  const auto it = accounts.find(localId);
  if (it == accounts.end())
    return std::nullopt;
  AccountView view;
  view.validToken = it->second.hasValidAccessToken();
  view.accessToken = it->second.accessToken;
  if (it->second.quillmereProfile)
    view.profileId = it->second.quillmereProfile->id;
  return view;
}

// The PNG bytes of a skin image "data:image/png;base64,…", or nothing when it is not one.
std::optional<std::string> skinImageBytes(const std::string& image) {
  // An image shorter than the prefix compares unequal and ends here too. pngDataUrl() writes the
  // same prefix, so images embedded by a profile read pass.
  if (image.compare(0, pngDataUrlPrefix.size(), pngDataUrlPrefix) != 0)
    return std::nullopt;
  try {
    const auto bytes = varnok::text::base64Decode(std::string_view(image).substr(pngDataUrlPrefix.size()));
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Blocks the calling thread until the answer is there; get() rethrows an exception stored in the
// future.
template <class T>
T waitFor(std::future<T> future) {
  return future.get();
}

}  // namespace

SkinManager::SkinManager(varnok::filesystem::base_filesystem& filesystem,
                         std::shared_ptr<EventThread> eventThread,
                         varnok::filesystem::path workDirectory,
                         std::weak_ptr<varnok::net::NetQueue> netQueue)
    : SkinManager(filesystem, std::move(eventThread), std::move(workDirectory),
                  std::move(netQueue), Options{}) {}

// The cache and the saver are built from options_ and workDirectory_, so those two must stay
// declared before them in the class: members are initialised in declaration order, whatever order
// is written here.
SkinManager::SkinManager(varnok::filesystem::base_filesystem& filesystem,
                         std::shared_ptr<EventThread> eventThread,
                         varnok::filesystem::path workDirectory,
                         std::weak_ptr<varnok::net::NetQueue> netQueue, Options options)
    : filesystem_(&filesystem),
      workDirectory_(std::move(workDirectory)),
      netQueue_(std::move(netQueue)),
      options_(std::move(options)),
      skinCapeCache_(kCacheLifetime, options_.clock),
      skinsFileSaver_(workDirectory_ / kSkinsFileName, filesystem, std::move(eventThread),
                      options_.saveDelay, std::nullopt, false) {}

SkinManager::~SkinManager() {
  // No change may reach the saver while it writes what is pending and goes.
  skinsSubscription_ = model::Subscription();
}

// The order matters: a rejected file is marked to be kept aside before anything can be saved, and
// the subscription comes last so that loading the file and installing the defaults do not
// themselves ask for a save.
void SkinManager::init() {
  servicesApi_ = io::quillmereservices::QuillmereServicesApi::create(netQueue_);
  if (loadSkinsFile(*filesystem_, workDirectory_) == SkinsFileLoad::Rejected)
    skinsFileSaver_.keepLoadedFileAside();
  installDefaultSkins();
  skinsSubscription_ = Skins::subscribe([this](const Skins&) { onSkinsChanged(); }, false);
}

void SkinManager::onSkinsChanged() {
  skinsFileSaver_.save(customSkinsToJson());
}

void SkinManager::registerMethods(BaseController& controller,
                                  const std::shared_ptr<SkinManager>& skinManager) {
  const std::weak_ptr<SkinManager> weak = skinManager;
  controller::registerMethod(true, weak, controller, "getCapes", &SkinManager::getCapes);
  controller::registerMethod(false, weak, controller, "saveSkin", &SkinManager::saveSkin);
  controller::registerMethod(false, weak, controller, "deleteSkin", &SkinManager::deleteSkin);
  controller::registerMethod(true, weak, controller, "getActiveSkin", &SkinManager::getActiveSkin);
  controller::registerMethod(true, weak, controller, "activateSkin", &SkinManager::activateSkin);
}

// A valid cached entry leaves `error` untouched. A reader that waited for another's failed fetch
// runs the lambda itself, so it gets an error of its own instead of an empty one.
std::optional<SkinCapeCacheEntry> SkinManager::cachedProfile(const std::string& localId,
                                                             std::optional<MethodError>& error) {
  if (localId.empty()) {
    QUILL_LOG_REPORT(Error) << "local id was empty";
    error = failure(MethodErrorCodes::LOCAL_ID_EMPTY, "local id was empty");
    return std::nullopt;
  }
  return skinCapeCache_.getOrFetch(
      localId, [&](const std::string& id) { return fetchSkinsAndCapes(id, error); });
}

MethodResult<Capes> SkinManager::getCapes(const ProfileIdParameter& parameters) {
  std::optional<MethodError> error;
  auto entry = cachedProfile(parameters.profileId, error);
  if (!entry)
    return error.value_or(failure(MethodErrorCodes::REQUEST_FAILED, "No profile"));
  Capes capes;
  // The entry is this call's own copy, so moving the capes out leaves the cache intact.
  capes.capes = std::move(entry->capes);
  return capes;
}

MethodResult<Skin> SkinManager::getActiveSkin(const ProfileIdParameter& parameters) {
  std::optional<MethodError> error;
  auto entry = cachedProfile(parameters.profileId, error);
  if (!entry)
    return error.value_or(failure(MethodErrorCodes::REQUEST_FAILED, "No profile"));
  return std::move(entry->skin);
}

// An empty id asks for a new skin. Any other id replaces the stored skin of that id whole, or adds
// it if there is none, with `created` as the caller sent it. The returned skin carries the final
// id and times.
MethodResult<Skin> SkinManager::saveSkin(const SkinData& parameters) {
  Skin skin = parameters.skin;
  const std::string now = varnok::text::currentTimeIso8601();
  Skins::WriteAccess access;
  auto& custom = access.get().customSkins;
  if (skin.id.empty()) {
    std::string candidate;
    // The counter starts at 0 with each manager, while the file may already hold ids from earlier
    // runs. With skin_1 and skin_2 present, the first new skin passes over both and becomes
    // skin_3.
    do {
      candidate = "skin_" + std::to_string(++customSkinCounter_);
    } while (custom.count(candidate) != 0);
    skin.id = candidate;
    skin.created = now;
  }
  skin.updated = now;
  custom[skin.id] = skin;
  return skin;
}

MethodResult<void> SkinManager::deleteSkin(const SkinReference& parameters) {
  Skins::WriteAccess access;
  // Looked up through peek(), so that get() is reached only when there is a skin to erase.
  if (access.peek().customSkins.count(parameters.id) == 0) {
    return failure(MethodErrorCodes::CANNOT_DELETE_FILE,
                   "Can't delete custom skin '" + parameters.id + "', it doesn't exist");
  }
  access.get().customSkins.erase(parameters.id);
  return {};
}

MethodResult<void> SkinManager::activateSkin(const ActivateSkinParams& parameters) {
  if (parameters.profileId.empty()) {
    QUILL_LOG_REPORT(Error) << "Local id was empty";
    return failure(MethodErrorCodes::LOCAL_ID_EMPTY, "Local id was empty");
  }
  const auto account = viewAccount(parameters.profileId);
  if (!account) {
    QUILL_LOG(Error) << "No account found for localId";
    return failure(MethodErrorCodes::NO_SUCH_ACCOUNT, "No account found for localId");
  }
  if (!account->accessToken) {
    QUILL_LOG(Debug) << "No access token associated with localId";
    return failure(MethodErrorCodes::INVALID_CREDENTIALS,
                   "No access token associated with localId");
  }
  // Checked before anything is sent, so that a bad image never leaves the cape changed.
  const auto image = skinImageBytes(parameters.skin.skinImage);
  if (!image) {
    QUILL_LOG_REPORT(Error) << "Invalid skin image";
    return failure(MethodErrorCodes::OPERATION_FAILED, "Invalid skin image");
  }
  const std::string& token = *account->accessToken;
  // A skin without a capeId is worn with no cape, so the current one is cleared and not left on.
  // If either request fails, the call ends before the skin is uploaded.
  if (parameters.skin.capeId) {
    if (!waitFor(servicesApi_->setActiveCape(token, *parameters.skin.capeId)).value) {
      QUILL_LOG_REPORT(Error) << "Failed to set active cape for skin.";
      return failure(MethodErrorCodes::OPERATION_FAILED, "Failed to set active cape for skin.");
    }
  } else if (!waitFor(servicesApi_->clearActiveCape(token)).value) {
    QUILL_LOG_REPORT(Error) << "Failed to clear cape for skin.";
    return failure(MethodErrorCodes::OPERATION_FAILED, "Failed to set clear cape for skin.");
  }
  const auto uploaded =
      waitFor(servicesApi_->uploadSkin(token, *image, parameters.skin.slim ? "SLIM" : "CLASSIC"));
  if (!uploaded.value) {
    QUILL_LOG_REPORT(Error) << "Failed to upload skin to quillmere services";
    return failure(MethodErrorCodes::OPERATION_FAILED,
                   "Failed to upload skin to quillmere services");
  }
  // Guards the front() below, which stands in when no skin in the answer is marked ACTIVE.
  if (uploaded.value->skins.empty()) {
    QUILL_LOG_REPORT(Error) << "Response from quillmere services contained no skins";
    return failure(MethodErrorCodes::OPERATION_FAILED, "Invalid response from quillmere services");
  }
  // The answer lists every skin the profile has; the uploaded one is the skin it now wears.
  const auto& skins = uploaded.value->skins;
  const auto worn = std::find_if(skins.begin(), skins.end(),
                                 [](const auto& skin) { return skin.state == "ACTIVE"; });
  const std::string textureId = textureIdFromUrl((worn != skins.end() ? *worn : skins.front()).url);
  // The cache first and on its own, so that no skins-store access waits for the cache's lock.
  // Without a valid entry nothing is stored: an entry of the worn skin alone would answer "no
  // capes" for its whole lifetime, where the next read fetches the profile as it now is.
  if (auto cached = skinCapeCache_.find(parameters.profileId)) {
    // Only the skin changes; the capes fetched earlier are kept. store() stamps the entry anew, so
    // one stored at second 0 and updated at 50 stays valid until 110.
    cached->skin = parameters.skin;
    skinCapeCache_.store(parameters.profileId, std::move(*cached));
  }
  Skins::WriteAccess access;
  // Matched by image and not by id, so every custom skin with this image gets the texture id, and
  // wearing a skin that was never saved changes none unless the image is shared.
  for (auto& [id, skin] : access.get().customSkins) {
    if (skin.skinImage == parameters.skin.skinImage)
      skin.textureId = textureId;
  }
  return {};
}

// A refused account or a failed profile request ends with an error. After that, an image that does
// not arrive no longer fails the call: it is left out, and the entry is returned, and so cached by
// getOrFetch(), with what did arrive.
std::optional<SkinCapeCacheEntry> SkinManager::fetchSkinsAndCapes(
    const std::string& localId, std::optional<MethodError>& error) const {
  const auto account = viewAccount(localId);
  if (!account) {
    QUILL_LOG(Error) << "No account found for localId";
    error = failure(MethodErrorCodes::NO_SUCH_ACCOUNT, "No such account");
    return std::nullopt;
  }
  if (!account->validToken) {
    QUILL_LOG_BREADCRUMB(Warning, skins) << "Invalid token, login required";
    error = failure(MethodErrorCodes::LOGIN_REQUIRED, "Invalid token, login required");
    return std::nullopt;
  }
  const auto profile = waitFor(servicesApi_->getProfile(*account->accessToken));
  if (!profile.value) {
    // Only NotFound maps to FAILED_TO_FETCH_PROFILE; the other service errors become
    // REQUEST_FAILED with the error's number in the message.
    if (profile.error == io::quillmereservices::ServiceError::NotFound) {
      QUILL_LOG_BREADCRUMB(Warning, skins) << "Quillmere profile not found";
      error = failure(MethodErrorCodes::FAILED_TO_FETCH_PROFILE, "Quillmere profile not found");
    } else {
      const std::string message = "Failed to fetch Quillmere profile. Service error: " +
                                  std::to_string(static_cast<std::int32_t>(profile.error));
      QUILL_LOG(Error) << message;
      error = failure(MethodErrorCodes::REQUEST_FAILED, message);
    }
    return std::nullopt;
  }
  bool troubled = false;
  std::optional<Skin> active;
  for (const auto& skin : profile.value->skins) {
    QUILL_LOG(Debug) << "Processing a skin with ID: " << skin.id;
    if (skin.state != "ACTIVE")
      continue;
    // `active` is set only once an image has arrived, so after a failed download a later ACTIVE
    // skin still gets its turn.
    if (active) {
      QUILL_LOG_BREADCRUMB(Warning, skins)
          << "Skin with ID " << skin.id
          << " marked as ACTIVE but there was already an active skin set. Ignoring...";
      troubled = true;
      continue;
    }
    const auto bytes = downloadImage(netQueue_, skin.url, options_.maxImageBytes);
    if (!bytes) {
      troubled = true;
      continue;
    }
    active.emplace();
    active->slim = skin.variant == "SLIM";
    active->skinImage = pngDataUrl(*bytes);
    active->textureId = textureIdFromUrl(skin.url);
  }
  SkinCapeCacheEntry entry;
  if (active) {
    entry.skin = std::move(*active);
  } else {
    // An account without a stored profile hashes as "" and so gets the first default skin.
    entry.skin = profileIdHash(account->profileId) % 2 == 1 ? defaultSkinWenna : defaultSkinHarth;
  }
  for (const auto& cape : profile.value->capes) {
    QUILL_LOG(Debug) << "Processing a cape with ID: " << cape.id;
    // Set before the download, so the worn cape is still named when its image fails and it is
    // missing from `capes`. A default skin gets it too; entry.skin is a copy, so the shared
    // default stays unchanged.
    if (cape.state == "ACTIVE")
      entry.skin.capeId = cape.id;
    const auto bytes = downloadImage(netQueue_, cape.url, options_.maxImageBytes);
    if (!bytes) {
      troubled = true;
      continue;
    }
    model::quillmere_java::Cape record;
    record.id = cape.id;
    record.capeImage = pngDataUrl(*bytes);
    record.alias = cape.alias;
    entry.capes.push_back(std::move(record));
  }
  if (troubled)
    QUILL_LOG_REPORT(Error) << "Errors while processing active skins and capes";
  return entry;
}

}  // namespace controller
