/*
 * Gives callers on a platform without a store futures that are ready before they are returned, so
 * waiting on one never blocks.
 */
#include "launcher/core/lanyte/WinStoreInstaller.h"

namespace lanyte {

std::future<std::string> EmptyWinStoreInstaller::startInstall(const std::string&,
                                                              const std::optional<std::string>&,
                                                              std::int32_t) {
  return readyFuture(std::string());
}

std::future<std::string> EmptyWinStoreInstaller::queryProductInfo(const std::string&) {
  return readyFuture(std::string());
}

std::future<std::string> EmptyWinStoreInstaller::continueInstall(const std::string&) {
  return readyFuture(std::string());
}

std::future<bool> EmptyWinStoreInstaller::launchPackage(const std::string&,
                                                        const std::optional<std::string>&) {
  return readyFuture(false);
}

std::future<std::error_code> EmptyWinStoreInstaller::removePackage(const std::string&, bool) {
  // A default error code would mean success, so the removal has to name an error.
  return readyFuture(std::make_error_code(std::errc::function_not_supported));
}

std::future<std::uint64_t> EmptyWinStoreInstaller::queryNumber(const std::string&) {
  // The braces fix the type: a plain 0 would make readyFuture return a future of int, which does
  // not convert.
  return readyFuture(std::uint64_t{0});
}

}  // namespace lanyte
