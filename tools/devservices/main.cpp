// Hosts the local default services on their fixed loopback ports (or, with --system-ports, on
// ports the kernel picks) until SIGINT or SIGTERM. Exits 1, naming the port, when one is taken.

#include <signal.h>

#include <cxxopts.hpp>
#include <iostream>

#include "tools/devservices/DevServices.h"

int main(int argc, char** argv) {
  cxxopts::Options options("quill-devservices", "Local default services for development builds");
  options.add_options()("content-dir", "Directory the content hosts serve",
                        cxxopts::value<std::string>()->default_value(""))(
      "launcher-version", "Launcher version the launcher manifest offers (default: this build's)",
      cxxopts::value<std::string>()->default_value(""))(
      "system-ports", "Listen on ports the system picks, not the fixed ones (for tests)")(
      "state-dir", "Directory the services keep their state in across restarts (default: none)",
      cxxopts::value<std::string>()->default_value(""))(
      "h,help", "Show this");
  devservices::DevServices::Options settings;
  // The typed reads stay inside the try as well, so a value that cxxopts rejects ends with the
  // help text and code 2, apart from code 1 for services that fail to start.
  try {
    const auto parsed = options.parse(argc, argv);
    if (parsed.count("help") != 0) {
      std::cout << options.help() << std::endl;
      return 0;
    }
    settings.contentDir = parsed["content-dir"].as<std::string>();
    settings.launcherVersion = parsed["launcher-version"].as<std::string>();
    // A plain switch has no value to read, so its presence is counted.
    settings.systemPorts = parsed.count("system-ports") != 0;
    settings.stateDirectory = parsed["state-dir"].as<std::string>();
  } catch (const cxxopts::exceptions::exception& e) {
    std::cerr << e.what() << "\n" << options.help() << std::endl;
    return 2;
  }

  // Block the stop signals before any server thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // New threads inherit the signal mask of the thread that creates them. A server thread started
  // before this call could take SIGINT or SIGTERM with its default action and end the process
  // without any cleanup.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    // Scoped to the try block: the services live while sigwait blocks, and they are destroyed when
    // the block is left, before the return of 0.
    devservices::DevServices services(settings);
    for (const auto& service : services.services()) {
      std::cout << service.name << " " << service.fake->baseUrl() << std::endl;
    }
    // A null pointer means there is no such service to list, and its line is left out.
    if (const auto* identity = services.identity())
      std::cout << "identity " << identity->baseUrl() << std::endl;
    if (const auto* delivery = services.delivery())
      std::cout << "delivery " << delivery->url(fakes::FakeDeliveryService::Host::First, "") << "\n"
                << "delivery second host " << delivery->url(fakes::FakeDeliveryService::Host::Second, "")
                << std::endl;
    for (const auto& legacy : services.legacyAccounts())
      std::cout << "legacy accounts " << legacy->baseUrl() << std::endl;
    // Comes after all the addresses, and endl flushes it, so a script reading the output through a
    // pipe can wait for this line and then have the whole list.
    std::cout << "ready" << std::endl;
    int signal = 0;
    // Blocks the main thread until one of the two signals is pending; either one leads to the same
    // orderly end with code 0.
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "quill-devservices: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
