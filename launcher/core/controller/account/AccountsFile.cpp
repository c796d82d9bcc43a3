/*
 * Moves account data between the store, a JSON file and the token storage. init loads, saves once
 * and then subscribes save to later changes. On the way in, readJson replaces placeholders with
 * secrets through readSecret; on the way out, toJson passes secrets to storeSecret and writes
 * empty texts. The set unresolved joins the two directions: a key the storage could not answer for
 * keeps its placeholder in each save until readSecretsAgain gets an answer. After a failed load,
 * failedFilePending makes save keep the old file aside first.
 */
#include "launcher/core/controller/account/AccountsFile.h"

#include <json/writer.h>

#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "common/src/logging/LogStatements.h"
#include "common/src/reflection/JsonConversion.h"
#include "common/src/utils/SentryAPI.h"
#include "common/src/uuid/Uuid.h"
#include "launcher/core/utils/CoreFileUtils.h"

namespace model::accounts {
namespace {

// A file holding null, [] or {} counts as having no accounts, not as damaged; a scalar such as 0
// is not empty and goes on to conversion.
bool isEmptyJson(const Json::Value& json) {
  return json.isNull() || ((json.isArray() || json.isObject()) && json.empty());
}

Json::Value textList(const std::vector<std::string>& entries) {
  Json::Value list(Json::arrayValue);
  for (const std::string& entry : entries)
    list.append(entry);
  return list;
}

}  // namespace

AccountsFile::AccountsFile(varnok::filesystem::base_filesystem* filesystemValue,
                           varnok::filesystem::path workDirectoryValue,
                           std::shared_ptr<io::ISecureTokenStorage> tokenStorageValue)
    : workDirectory(std::move(workDirectoryValue)),
      filesystem(filesystemValue),
      tokenStorage(std::move(tokenStorageValue)) {}

varnok::filesystem::path AccountsFile::filePath() const {
  return workDirectory / kFileName;
}

void AccountsFile::init() {
  load();
  {
    // No listener is registered yet, so this explicit save is what writes out a client token that
    // load has just made. It runs inside an access because save relies on the store's lock.
    AccountData::WriteAccess access;
    save(access.peek());
  }
  // Subscribed last, so the change made by the load above does not reach save through the listener
  // as well.
  subscription = AccountData::subscribe([this](const AccountData& data) { save(data); }, false);
}

bool AccountsFile::load() {
  // Taken before the store's access; code that needs both must keep this order, or two threads can
  // block each other.
  std::lock_guard<std::mutex> lock(mutex);
  const varnok::filesystem::path file = filePath();
  AccountData::WriteAccess access;
  AccountData& data = access.get();
  // Keys noted by an earlier load are dropped; readJson notes afresh those that still get no
  // answer.
  unresolved.clear();

  // The two flags differ when there is no file: result stays false but failed does too, so a first
  // start has nothing to keep aside and may save at once.
  bool result = false;
  bool failed = false;
  if (const std::optional<std::string> text = readFile(*filesystem, file)) {
    Json::Value json;
    std::string parseErrors;
    if (parseStateJson(*text, json, parseErrors)) {
      result = readJson(json, data);
      failed = !result;
    } else {
      failed = true;
    }
  } else {
    // A file that exists but cannot be read is kept too: writing over it would lose it.
    std::error_code ec;
    failed = filesystem->exists(file, ec);
  }
  // Both start equal but end differently: the save that deals with the old file clears
  // failedFilePending, while loadFailed stays until the next load and holds back
  // removeUnusedSecrets.
  failedFilePending = failed;
  loadFailed = failed;

  // A client token the storage could not be asked for is the installation's still: no new one
  // replaces it, the stored one is read again once the storage answers.
  if (unresolved.count(kClientTokenKey) == 0)
    ensureClientToken(data);
  return result;
}

void AccountsFile::ensureClientToken(AccountData& data) {
  // An empty token is a placeholder that nothing has filled, as happens without a token storage,
  // so it is replaced like a missing one.
  if (!data.varnokClientToken || data.varnokClientToken->empty())
    data.varnokClientToken = generateUuidString(false);
  SentryAPI::addToLoggingBlacklist(*data.varnokClientToken);
}

// Callers hold the store's access, since unresolved may change here, and have checked that
// tokenStorage is set.
std::optional<std::string> AccountsFile::readSecret(const std::string& key) {
  io::ISecureTokenStorage::Lookup found = tokenStorage->lookup(key);
  using Outcome = io::ISecureTokenStorage::Lookup::Outcome;
  if (found.outcome == Outcome::found)
    return std::move(found.value);
  // An absent secret is a final answer and is not noted, so its placeholder disappears with the
  // next save; other outcomes leave the question open.
  if (found.outcome != Outcome::absent) {
    QUILL_LOG_BREADCRUMB(Warning, auth)
        << "The token storage cannot be read now; its secret is kept and read again later";
    unresolved.insert(key);
  }
  return std::nullopt;
}

bool AccountsFile::readSecretsAgain() {
  AccountData::WriteAccess access;
  // unresolved belongs to the store's lock, so the lock comes before the first look at it; get
  // waits until there is an answer to write.
  access.lock();
  if (unresolved.empty() || !tokenStorage)
    return false;
  // The set is emptied first and readSecret puts back the keys that fail again. If A and B were
  // open and only A is answered now, answered holds A and unresolved holds B.
  const std::set<std::string> keys = std::exchange(unresolved, {});
  std::map<std::string, std::optional<std::string>> answered;
  for (const std::string& key : keys) {
    std::optional<std::string> secret = readSecret(key);
    if (unresolved.count(key) == 0)
      answered.emplace(key, std::move(secret));
  }
  if (answered.empty())
    return false;
  AccountData& data = access.get();
  for (auto& [key, secret] : answered) {
    if (key == kClientTokenKey) {
      // One made or received meanwhile is the one this run's legacy tokens were issued to.
      if (!data.varnokClientToken)
        data.varnokClientToken = std::move(secret);
      // When the storage answered that it has no client token, this is where a new one is made.
      ensureClientToken(data);
    } else if (Account* account = data.findByLocalId(key); account && !account->accessToken) {
      account->accessToken = std::move(secret);
      // Called after the token is filled in, because it registers the token only when one is
      // present.
      account->addSecretsToLoggingBlacklist();
    }
  }
  QUILL_LOG(Info) << "Read " << answered.size() << " secret(s) again from the token storage";
  return true;
}

bool AccountsFile::readJson(Json::Value& json, AccountData& data) {
  if (isEmptyJson(json))
    return true;
  reflection::JsonErrors errors([] { return std::string(kFileName); });
  reflection::fromJson(data, json, errors);

  // Only an empty text is a placeholder here; a client token that stands in the file is kept and
  // goes to the storage with the next save.
  if (tokenStorage && data.varnokClientToken && data.varnokClientToken->empty())
    data.varnokClientToken = readSecret(kClientTokenKey);
  for (auto& [localId, account] : data.accounts) {
    // Here presence is enough: whatever text the file holds, the token is taken from the storage.
    if (tokenStorage && account.accessToken)
      account.accessToken = readSecret(localId);
    // Comes before the conversion errors are logged, so a name or id quoted in one of them is
    // already on the scrub list.
    account.addSecretsToLoggingBlacklist();
  }

  if (!errors.hasErrors())
    return true;
  for (const auto& [key, message] : errors.errors())
    QUILL_LOG_BREADCRUMB(Error, parsing) << key << ": " << message;
  QUILL_LOG_REPORT(Error) << "Failed to parse " << kFileName << " file content";
  return false;
}

// Returns the empty text in every case, also when there is no storage or it refuses, so the secret
// itself cannot reach the file through the result.
std::string AccountsFile::storeSecret(const std::string& key, const std::string& secret) {
  if (tokenStorage && !tokenStorage->addOrUpdate(key, secret))
    QUILL_LOG_BREADCRUMB(Warning, auth)
        << "The token storage refused a secret; it is kept in memory for this run only";
  return std::string();
}

// Has a side effect: each call writes the client token and the tokens of persistent accounts to
// the token storage again.
Json::Value AccountsFile::toJson(const AccountData& data) {
  Json::Value json(Json::objectValue);
  if (data.activeAccountLocalId) {
    const auto active = data.accounts.find(*data.activeAccountLocalId);
    // The active id is written only when its account goes into the file too; otherwise the next
    // load would find an id that names no account.
    if (active != data.accounts.end() && active->second.persistent)
      json["activeAccountLocalId"] = *data.activeAccountLocalId;
  }
  // A secret still unread keeps its place in the file (an empty text), so that a later start
  // looks it up again; the storage's value stays as it is.
  if (data.varnokClientToken)
    json[kClientTokenKey] = storeSecret(kClientTokenKey, *data.varnokClientToken);
  else if (unresolved.count(kClientTokenKey) != 0)
    json[kClientTokenKey] = "";

  Json::Value accounts(Json::objectValue);
  for (const auto& [localId, account] : data.accounts) {
    if (!account.persistent)
      continue;
    // The token is blanked in a copy, so the account in the store keeps its real one.
    Account copy = account;
    if (copy.accessToken)
      copy.accessToken = storeSecret(localId, *copy.accessToken);
    else if (unresolved.count(localId) != 0)
      copy.accessToken = "";
    accounts[localId] = reflection::toJson(copy);
  }
  if (!accounts.empty())
    json["accounts"] = std::move(accounts);
  if (!data.secretsToRemove.empty())
    json["secretsToRemove"] = textList(data.secretsToRemove);
  if (!data.signInUsersToRemove.empty())
    json["signInUsersToRemove"] = textList(data.signInUsersToRemove);
  return json;
}

bool AccountsFile::keepFailedFileAside() {
  const varnok::filesystem::path file = filePath();
  std::error_code ec;
  if (!filesystem->exists(file, ec)) {
    failedFilePending = false;
    return !ec;
  }
  const varnok::filesystem::path aside = varnok::filesystem::keepAside(*filesystem, file, ec);
  if (ec) {
    // Writing now would destroy the only copy of the accounts that failed to load.
    QUILL_LOG_BREADCRUMB(Error, file) << "Unable to keep " << file << " aside before replacing it: "
                                      << ec.message() << ". Not saving.";
    // failedFilePending stays set, so the next save tries again.
    return false;
  }
  QUILL_LOG_BREADCRUMB(Warning, file) << "Kept " << file << ", which could not be loaded, as "
                                      << aside;
  // Cleared only once the file has been moved, so later saves replace their own output without
  // keeping more copies.
  failedFilePending = false;
  return true;
}

void AccountsFile::save(const AccountData& data) {
  // Runs before the file is touched, so the secrets are handed to the storage before a file with
  // their placeholders is written.
  const Json::Value json = toJson(data);
  std::ostringstream text;
  Json::StyledStreamWriter("  ").write(text, json);

  std::error_code ec;
  filesystem->create_directory(workDirectory, varnok::filesystem::creation_mode::owner_only, ec);
  if (ec) {
    QUILL_LOG_BREADCRUMB(Error, file) << "Unable to create working directory: "
                                      << ec.category().name() << ":" << ec.value();
    return;
  }
  if (failedFilePending && !keepFailedFileAside())
    return;
  writeFile(text.str(), *filesystem, filePath());
}

void AccountsFile::removeUnusedSecrets() {
  if (!tokenStorage)
    return;
  // The client token's key is listed even when no token is set, so one the storage could not be
  // asked for is not removed.
  std::vector<std::string> keysInUse{kClientTokenKey};
  {
    AccountData::WriteAccess access;
    if (loadFailed) {
      QUILL_LOG(Warning) << "Not removing unused secrets: " << kFileName
                         << " failed to load in this run";
      return;
    }
    for (const auto& [localId, account] : access.peek().accounts) {
      keysInUse.push_back(localId);
      // For these accounts the entry under remoteId counts as in use as well; without this line it
      // would be removed as unused.
      if (account.type == AccountType::Xbox)
        keysInUse.push_back(account.remoteId);
    }
  }
  // Called after the access has ended, so the store is not held while the token storage works.
  tokenStorage->removeUnused(keysInUse);
}

}  // namespace model::accounts
