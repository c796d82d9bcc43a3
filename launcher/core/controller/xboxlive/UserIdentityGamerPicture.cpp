/*
 * Fetches the signed-in user's gamer tag and gamer picture through xalApi. The tag is read in one
 * direct call, while the picture is loaded on a separate thread: getGamerPicAsync starts
 * loadGamerPicture, which asks gamerPicStore for the entry of the user's id and hands it
 * fetchGamerPicture as the way to load one. Callers who are signed out get an empty result, and an
 * error is reported.
 */
#include "common/src/logging/LogStatements.h"
#include "launcher/core/controller/xboxlive/PromiseSettling.h"
#include "launcher/core/controller/xboxlive/UserIdentity.h"

namespace controller {

using detail::fulfil;
using detail::settle;
using io::XalStatus;

std::string UserIdentity::getGamerTag(int component) {
  if (!isSignedIn()) {
    QUILL_LOG_REPORT(Error) << "UserIdentity error: getGamerTag called without being signed in!";
    return std::string();
  }
  std::string gamertag;
  const XalUserReference user = currentUser();
  const XalStatus status =
      xalApi->getGamertag(user.get(), static_cast<XalGamertagComponent>(component), gamertag);
  QUILL_LOG_BREADCRUMB(Info, xboxlive) << "Got gamer tag - [" << static_cast<int>(status) << "]["
                                       << (gamertag.empty() ? "empty]" : "not empty]");
  return gamertag;
}

std::future<std::vector<char>> UserIdentity::getGamerPicAsync(int size) {
  if (!isSignedIn()) {
    QUILL_LOG_REPORT(Error)
        << "UserIdentity error: getGamerPicAsync called without being signed in!";
    return detail::readyFuture(std::vector<char>());
  }
  // The task gets a weak pointer, so a load that has not begun does not keep the identity alive. A
  // future from std::async blocks in its destructor until the task ends, so a caller that drops it
  // waits for the load.
  return std::async(std::launch::async, &UserIdentity::loadGamerPicture, weak_from_this(), size);
}

std::vector<char> UserIdentity::loadGamerPicture(std::weak_ptr<UserIdentity> weak, int size) {
  // Held until the return, because gamerPicStore is a member and must outlive the get call.
  const auto self = weak.lock();
  if (!self)
    return {};
  XalStatus ignored = XalStatus::Success;
  const std::string xuid = self->getUserId(ignored).value_or(std::string());
  const std::optional<std::vector<char>> picture =
      self->gamerPicStore.get(xuid, [weak, size](std::string) -> std::optional<std::vector<char>> {
        const auto identity = weak.lock();
        if (!identity)
          return std::nullopt;
        return identity->fetchGamerPicture(size);
      });
  return picture.value_or(std::vector<char>());
}

std::optional<std::vector<char>> UserIdentity::fetchGamerPicture(int size) {
  auto done = std::make_shared<std::promise<std::vector<char>>>();
  auto answer = done->get_future();
  // The reference lasts until the library has answered.
  const XalUserReference user = currentUser();
  xalApi->getGamerPicture(user.get(), static_cast<XalGamerPictureSize>(size),
                          [done = std::move(done)](XalStatus status, std::string bytes) {
                            if (status != XalStatus::Success)
                              QUILL_LOG_BREADCRUMB(Warning, xboxlive)
                                  << "Failed to get gamerpic. XAL status: "
                                  << static_cast<int>(status);
                            // Fulfilled after a failure too, so that the thread waiting below
                            // wakes up.
                            fulfil(*done, std::vector<char>(bytes.begin(), bytes.end()));
                          });
  std::vector<char> bytes = settle(answer, std::vector<char>());
  // No bytes, whether from a failure or a missing picture, become nullopt, so the store can tell
  // this from a picture.
  if (bytes.empty())
    return std::nullopt;
  return bytes;
}

void UserIdentity::setGamerPicClockForTesting(
    std::function<std::chrono::steady_clock::time_point()> clock) {
  gamerPicStore.setClockForTesting(std::move(clock));
}

}  // namespace controller
