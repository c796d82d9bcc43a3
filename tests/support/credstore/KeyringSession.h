#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Whether this process runs on the throw-away Secret Service that with-test-keyring.sh started:
// the script records the address of the session bus it made, and only that bus counts, so that
// no test ever writes into a developer's own keyring.
inline bool onTestKeyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* marked = std::getenv("QUILL_TEST_KEYRING_BUS");
  return bus != nullptr && marked != nullptr && *bus != '\0' && std::string(bus) == marked;
}

// Set QUILL_TEST_KEYRING_OPTIONAL=1 on a machine without dbus-run-session or
// gnome-keyring-daemon to skip the keyring cases; anywhere else (CI, scripts/test.sh) a missing
// keyring fails them.
inline bool testKeyringOptional() {
  const char* optional = std::getenv("QUILL_TEST_KEYRING_OPTIONAL");
  return optional != nullptr && std::string(optional) == "1";
}

inline constexpr const char* kNoTestKeyring =
    "no throw-away Secret Service: run through tests/support/credstore/with-test-keyring.sh "
    "(needs dbus-run-session and gnome-keyring-daemon; QUILL_TEST_KEYRING_OPTIONAL=1 skips)";

// In a fixture's SetUp: fails (or, when optional, skips) the test without the test keyring.
#define QUILL_REQUIRE_TEST_KEYRING()                           \
  do {                                                         \
    if (!testsupport::onTestKeyring()) {                       \
      if (testsupport::testKeyringOptional())                  \
        GTEST_SKIP() << testsupport::kNoTestKeyring;           \
      FAIL() << testsupport::kNoTestKeyring;                   \
    }                                                          \
  } while (false)

// The throw-away password with-test-keyring.sh unlocks the keyring with.
inline constexpr const char* kTestKeyringPassword = "throw-away";

// The test keyring's default collection, as the service names it. A daemon that the bus
// started anew (after the first was killed) knows no alias until its login keyring is unlocked:
// that keyring then.
inline std::string testKeyringCollection(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  std::string collection = "/";
  if (reply != nullptr) {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    collection = path;
    g_variant_unref(reply);
  }
  return collection == "/" ? std::string("/org/freedesktop/secrets/collection/login") : collection;
}

// Locks the default collection, as a screen lock does.
inline bool lockTestKeyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  const std::string collection = testKeyringCollection(bus);
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", collection.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(ao)", &objects), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  g_object_unref(bus);
  if (reply == nullptr)
    return false;
  g_variant_unref(reply);
  return true;
}

// Unlocks it again with the throw-away password, through the keyring daemon's own interface for
// that, which never prompts (the password travels in a plain session on the private bus).
inline bool unlockTestKeyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  const std::string collection = testKeyringCollection(bus);
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
      G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (opened == nullptr || collection.empty()) {
    g_object_unref(bus);
    return false;
  }
  GVariant* output = nullptr;
  const char* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  const std::string password = kTestKeyringPassword;
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
      "text/plain");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", collection.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
  if (reply == nullptr)
    return false;
  g_variant_unref(reply);
  return true;
}

// Starts the keyring again after a kill, unlocked with the throw-away password as
// with-test-keyring.sh does, and waits until its default collection answers unlocked.
inline bool restartTestKeyring() {
  const char* home = std::getenv("QUILL_TEST_KEYRING_HOME");
  if (home == nullptr || *home == '\0')
    return false;
  // The keyring's own folders, not the test's temporary home.
  const std::string command = std::string("HOME='") + home + "' XDG_DATA_HOME='" + home +
                              "/data' XDG_RUNTIME_DIR='" + home + "/runtime' sh -c \"printf '" +
                              kTestKeyringPassword +
                              "' | gnome-keyring-daemon --unlock --components=secrets\" "
                              ">/dev/null 2>&1";
  // Its exit status tells nothing useful (it may find the daemon the bus started); the
  // collection's state does.
  [[maybe_unused]] const int started = std::system(command.c_str());
  for (int attempt = 0; attempt < 400; ++attempt) {
    // A daemon the bus was still starting had no control socket for that command to find, and
    // holds the service locked: the password goes to it over the bus, every two seconds.
    if (attempt % 40 == 39)
      unlockTestKeyring();
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_NONE, nullptr, nullptr)
                : nullptr;
    const bool unlocked = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection)
      g_object_unref(collection);
    if (service)
      g_object_unref(service);
    if (unlocked)
      return true;
    g_usleep(50 * 1000);
  }
  return false;
}

// The names on the private bus that belong to a prompter (none may ever appear).
inline std::vector<std::string> prompterNamesOnTheBus() {
  std::vector<std::string> prompters;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return prompters;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr)
    return prompters;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string(name).find("rompt") != std::string::npos)
      prompters.emplace_back(name);
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return prompters;
}

// Kills the test keyring's daemon: the one that runs on this test's private bus, known by that
// bus's unique address in its environment (DBUS_STARTER_ADDRESS when the bus started it,
// DBUS_SESSION_BUS_ADDRESS when the script did), so that no other process is ever touched.
// False without one.
inline bool killTestKeyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || !onTestKeyring())
    return false;
  const std::string starter = std::string("DBUS_STARTER_ADDRESS=") + bus;
  const std::string session = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus;
  bool killed = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != "gnome-keyring-d")
      continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    bool ours = false;
    while (std::getline(environ, variable, '\0'))
      ours |= variable == starter || variable == session;
    if (ours)
      killed |= ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0;
  }
  return killed;
}

}  // namespace testsupport
