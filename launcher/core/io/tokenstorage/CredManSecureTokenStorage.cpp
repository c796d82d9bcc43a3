/*
 * Keeps each token as one or more credentials named after targetPrefix and the key, because a
 * credential's blob has a size limit. store() cuts the value into chunks whose comments carry a
 * group id, an index and a count, and lookup() uses those to join a whole set again. Writes and
 * deletions run under mutex_, while has(), get() and lookup() take no lock and rely on the store's
 * group handling. removeUnused() goes by the same comments to tell this class's chunks from other
 * credentials.
 */
#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"

#include <cstdio>
#include <set>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/RandomHex.h"
#include "common/src/text/Utf.h"
#include "launcher/platform/dpapi/DataProtection.h"

namespace io {
namespace {

using platform::credstore::chunkTarget;
using platform::credstore::Credential;
using platform::credstore::kMaxBlobSize;
using platform::credstore::kMaxChunks;

// Strict conversion to UTF-16 serves as the test; the converted text is thrown away.
bool isUtf8(std::string_view text) {
  return varnok::text::utf8ToUtf16(text).has_value();
}

// The index is padded to eight digits and the count is not: the first of three chunks in group G
// gets "G|00000000|3".
std::string chunkComment(const std::string& groupId, std::size_t index, std::size_t count) {
  char suffix[40];
  std::snprintf(suffix, sizeof(suffix), "|%08zu|%zu", index, count);
  return groupId + suffix;
}

}  // namespace

CredManSecureTokenStorage::CredManSecureTokenStorage(
    std::string prefix,
    std::shared_ptr<platform::credstore::CredentialStore> store)
    : ISecureTokenStorage(std::move(prefix)), store_(std::move(store)) {
  // `available` ends up false for a locked store as well as for a missing one; only the log
  // message tells them apart.
  available = probe();
  if (available)
    return;
  // A keyring behind the screen lock is waited for: it says so rather than "not available".
  if (store_->availability() == platform::credstore::CredentialStore::Availability::locked)
    QUILL_LOG(Warning) << "Secure storage is locked (" << store_->name() << ")";
  else
    QUILL_LOG(Error) << "Secure storage is not available (" << store_->name() << ")";
}

bool CredManSecureTokenStorage::probe() {
  // A comment-less credential, which no clean-up of unused keys ever deletes.
  return store_->takesChanges({targetPrefix + "|~availability-probe", std::nullopt, "probe"});
}

// Returns the stored key or makes one on first use. A store that does not keep secrets outside
// files gets the default result and no key is made. The key is written without a comment, so
// removeUnused() passes it over.
CredManSecureTokenStorage::Lookup CredManSecureTokenStorage::fileSealingKey() {
  if (!store_->keepsSecretsOutsideFiles())
    return {};
  const std::string target = targetPrefix + "|~file-sealing-key";
  std::lock_guard<std::mutex> lock(mutex_);
  // The first pass may write a key and the second reads it back. If even that finds no usable key,
  // the result is unreachable rather than a key that was not confirmed as stored.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<Credential> found;
    const std::uint32_t error = store_->enumerate(target, found);
    // A credential of the wrong size is not accepted as a key; it is treated like a missing one
    // and written over below.
    if (error == platform::credstore::kSuccess && found.size() == 1 &&
        found.front().blob.size() == platform::dpapi::kKeySize) {
      return {Lookup::Outcome::found, found.front().blob};
    }
    if (error != platform::credstore::kSuccess && error != platform::credstore::kNotFound)
      return {failureOutcome(), {}};
    // None yet (or not a key): a new one, read back so that a racing maker's wins for both.
    std::string key(platform::dpapi::kKeySize, '\0');
    for (char& byte : key)
      byte = static_cast<char>(varnok::text::randomByte());
    // A failed write ends the call, because handing out an unsaved key would leave data sealed
    // with it unreadable later.
    if (store_->write({target, std::nullopt, key}) != platform::credstore::kSuccess)
      return {failureOutcome(), {}};
  }
  return {Lookup::Outcome::unreachable, {}};
}

std::string CredManSecureTokenStorage::getTargetPrefix() const {
  return targetPrefix;
}

std::string CredManSecureTokenStorage::makeTarget(const std::string& key) const {
  return targetPrefix + "|" + key;
}

// Callers here read a count of 0 as "not one of our chunks".
CredManSecureTokenStorage::ChunkInfo CredManSecureTokenStorage::parseChunkComment(
    const std::string& comment) {
  const platform::credstore::ChunkComment parsed = platform::credstore::parseChunkComment(comment);
  return {parsed.groupId, parsed.index, parsed.count};
}

bool CredManSecureTokenStorage::add(const std::string& key, const std::string& value) {
  QUILL_LOG(Debug) << "add " << key;
  return store(key, value);
}

// An empty value means removal. remove() reports true for an empty or non-UTF-8 key, so the extra
// checks turn that into false, the same answer store() gives for such a key.
bool CredManSecureTokenStorage::update(const std::string& key, const std::string& value) {
  QUILL_LOG(Debug) << "update " << key;
  if (value.empty()) {
    // Nothing to store: the key's old value goes.
    return remove(key) && !key.empty() && isUtf8(key);
  }
  return store(key, value);
}

// An empty value succeeds without writing anything, so add() with one leaves an earlier value in
// place; update() handles that case before it gets here.
bool CredManSecureTokenStorage::store(const std::string& key, const std::string& value) {
  if (key.empty() || !isUtf8(key))
    return false;
  if (value.empty())
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string target = makeTarget(key);
  // Rounds up: exactly kMaxBlobSize bytes need one chunk, and one byte more needs two. The value
  // is not empty here, so the count is at least 1.
  const std::size_t count = (value.size() + kMaxBlobSize - 1) / kMaxBlobSize;
  if (count > kMaxChunks) {
    QUILL_LOG(Error) << "Unable to store [" << target << "] - value of " << value.size()
                     << " bytes is too large";
    return false;
  }
  // One id for the whole write, so that chunks of different writes to the same key can be told
  // apart.
  const std::string groupId = platform::credstore::orderedGroupId();
  std::vector<Credential> chunks;
  for (std::size_t index = 0; index < count; ++index) {
    // substr() stops at the end of the value, so the last chunk holds just the remainder.
    chunks.push_back({chunkTarget(target, index), chunkComment(groupId, index, count),
                      value.substr(index * kMaxBlobSize, kMaxBlobSize)});
    QUILL_LOG(Debug) << "Writing " << chunks.back().target << " (" << *chunks.back().comment
                     << ")";
  }
  // The store keeps the earlier value readable until the new one is whole, and then drops
  // every earlier chunk (a longer earlier value's included, whose bytes are secret too).
  if (const std::uint32_t error = store_->writeGroup(target, chunks)) {
    // A failed write clears the key altogether, the earlier value included, so after a false
    // result the caller should not count on the old token.
    removeAll(target);
    QUILL_LOG(Error) << "Unable to store [" << target << "] - " << error;
    return false;
  }
  return true;
}

// An empty or non-UTF-8 key counts as removed, since store() refuses such keys and nothing can be
// held under them.
bool CredManSecureTokenStorage::remove(const std::string& key) {
  QUILL_LOG(Debug) << "remove " << key;
  if (key.empty() || !isUtf8(key))
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return removeAll(makeTarget(key));
}

// The caller holds mutex_. One failed deletion does not stop the loop, so as many chunks as
// possible go, but the result is then false.
bool CredManSecureTokenStorage::removeAll(const std::string& target) {
  QUILL_LOG(Debug) << "Removing all credentials of " << target;
  std::uint32_t error = platform::credstore::kSuccess;
  const std::vector<Credential> chunks = readChunks(target, &error);
  bool removed = error == platform::credstore::kSuccess || error == platform::credstore::kNotFound;
  for (const Credential& credential : chunks) {
    const std::uint32_t result = store_->remove(credential.target);
    // Already gone is as good as deleted, so kNotFound is no failure.
    if (result != platform::credstore::kSuccess && result != platform::credstore::kNotFound) {
      QUILL_LOG(Debug) << "Deletion of cred object failed";
      removed = false;
    }
  }
  if (!removed)
    QUILL_LOG(Warning) << "The credentials of " << target << " could not be removed";
  return removed;
}

// Asks the store for its state after a failed call, so that callers can tell a locked store, which
// may open later, from one that cannot be reached.
CredManSecureTokenStorage::Lookup::Outcome CredManSecureTokenStorage::failureOutcome() {
  const bool locked =
      store_->availability() == platform::credstore::CredentialStore::Availability::locked;
  QUILL_LOG(Warning) << "Secure storage is " << (locked ? "locked" : "not reachable");
  return locked ? Lookup::Outcome::locked : Lookup::Outcome::unreachable;
}

// `error` may be null, as in has(); a caller that must tell "nothing there" from "could not look"
// has to pass it.
std::vector<Credential> CredManSecureTokenStorage::readChunks(const std::string& target,
                                                             std::uint32_t* error) {
  std::vector<Credential> found;
  const std::uint32_t result = store_->enumerateGroup(target, found);
  if (error != nullptr)
    *error = result;
  // Names the platform cannot read as text are someone else's.
  std::erase_if(found, [](const Credential& credential) {
    return !isUtf8(credential.target) || (credential.comment && !isUtf8(*credential.comment));
  });
  return found;
}

// True as soon as one readable credential exists, even if the set is not whole, so get() may still
// return nothing for the same key.
bool CredManSecureTokenStorage::has(const std::string& key) {
  QUILL_LOG(Debug) << "has " << key;
  if (key.empty() || !isUtf8(key))
    return false;
  return !readChunks(makeTarget(key)).empty();
}

// Missing, locked and unreachable all become nullopt here; lookup() keeps them apart.
std::optional<std::string> CredManSecureTokenStorage::get(const std::string& key) {
  Lookup found = lookup(key);
  if (found.outcome != Lookup::Outcome::found)
    return std::nullopt;
  return std::move(found.value);
}

CredManSecureTokenStorage::Lookup CredManSecureTokenStorage::lookup(const std::string& key) {
  QUILL_LOG(Debug) << "get " << key;
  if (key.empty() || !isUtf8(key))
    return {};
  std::uint32_t error = platform::credstore::kSuccess;
  std::vector<Credential> chunks = readChunks(makeTarget(key), &error);
  // kNotFound is an ordinary miss and goes on to the empty check; other errors must not look like
  // a missing token.
  if (error != platform::credstore::kSuccess && error != platform::credstore::kNotFound)
    return {failureOutcome(), {}};
  if (chunks.empty())
    return {};
  if (const auto current = platform::credstore::currentChunks(makeTarget(key), chunks)) {
    std::string value;
    for (const Credential& chunk : *current)
      value += chunk.blob;
    return {Lookup::Outcome::found, std::move(value)};
  }
  // Not written in chunks (another program's, say): the credential is the value. A set that
  // is not whole is no value: never hand out a cut token.
  for (const Credential& chunk : chunks) {
    // Only the exact target name with a comment that parses to a count of 0 qualifies, so a
    // leftover chunk of a broken set is not returned as the value.
    if (chunk.target == makeTarget(key) &&
        parseChunkComment(chunk.comment.value_or("")).count == 0) {
      return {Lookup::Outcome::found, chunk.blob};
    }
  }
  return {};
}

// Gathers the names to delete first and deletes afterwards. An empty list is refused, because it
// would make every stored token count as unused.
void CredManSecureTokenStorage::removeUnused(const std::vector<std::string>& keysInUse) {
  if (keysInUse.empty()) {
    QUILL_LOG(Debug) << "Skipping removeUnused due to no excluded keys; at least one key should "
                        "be specified as in use";
    return;
  }
  QUILL_LOG(Debug) << "Removing excess keys from storage";
  std::vector<Credential> all;
  if (store_->enumerate(makeTarget("*"), all) != platform::credstore::kSuccess)
    return;
  std::set<std::string> inUse;
  for (const std::string& key : keysInUse)
    inUse.insert(makeTarget(key));
  const std::string prefix = targetPrefix + "|";
  std::vector<std::string> unused;
  for (const Credential& credential : all) {
    if (credential.target.empty() || !isUtf8(credential.target))
      continue;
    // Cuts a chunk's name back to its key's target: with prefix "P", both "P|tok" and "P|tok|1"
    // become "P|tok", so one entry in inUse covers the whole set.
    std::string base = credential.target;
    if (base.compare(0, prefix.size(), prefix) == 0) {
      const auto second = base.find('|', prefix.size());
      if (second != std::string::npos)
        base.resize(second);
    }
    if (inUse.count(base) != 0 || !credential.comment || !isUtf8(*credential.comment))
      continue;
    const ChunkInfo info = parseChunkComment(*credential.comment);
    // Index and count both 0 mean the comment is not in the chunk form, so the credential is left
    // alone.
    if (info.index != 0 || info.count != 0)
      unused.push_back(credential.target);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed deletion is only logged, and the rest are still tried.
  for (const std::string& target : unused) {
    if (store_->remove(target) != platform::credstore::kSuccess)
      QUILL_LOG(Debug) << "Deletion of cred object failed";
  }
}

}  // namespace io
