#include "launcher/core/io/tokenstorage/CredManSecureTokenStorage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "common/src/logging/LogStatements.h"
#include "common/src/text/Utf.h"
#include "common/src/uuid/Uuid.h"

namespace io {
namespace {

using platform::credstore::Credential;
using platform::credstore::kMaxBlobSize;

constexpr std::size_t kMaxChunks = 1000;  // three digits of chunk number

bool isUtf8(std::string_view text) {
  return varnok::text::utf8ToUtf16(text).has_value();
}

std::string chunkTarget(const std::string& target, std::size_t index) {
  if (index == 0)
    return target;
  char suffix[8];
  std::snprintf(suffix, sizeof(suffix), "|%03zu", index);
  return target + suffix;
}

std::string chunkComment(const std::string& groupId, std::size_t index, std::size_t count) {
  char suffix[40];
  std::snprintf(suffix, sizeof(suffix), "|%08zu|%zu", index, count);
  return groupId + suffix;
}

// A decimal number that fills `text` exactly.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

}  // namespace

CredManSecureTokenStorage::CredManSecureTokenStorage(
    std::string prefix,
    std::shared_ptr<platform::credstore::CredentialStore> store)
    : ISecureTokenStorage(std::move(prefix)), store_(std::move(store)) {
  available = probe();
  if (!available)
    QUILL_LOG(Error) << "Secure storage is not available (" << store_->name() << ")";
}

bool CredManSecureTokenStorage::probe() {
  // A comment-less credential, which no clean-up of unused keys ever deletes.
  const Credential probe{targetPrefix + "|~availability-probe", std::nullopt, "probe"};
  std::vector<Credential> found;
  const bool answered = store_->write(probe) == platform::credstore::kSuccess &&
                        store_->enumerate(probe.target, found) == platform::credstore::kSuccess &&
                        found.size() == 1 && found.front().blob == probe.blob;
  store_->remove(probe.target);
  return answered;
}

std::string CredManSecureTokenStorage::getTargetPrefix() const {
  return targetPrefix;
}

std::string CredManSecureTokenStorage::makeTarget(const std::string& key) const {
  return targetPrefix + "|" + key;
}

CredManSecureTokenStorage::ChunkInfo CredManSecureTokenStorage::parseChunkComment(
    const std::string& comment) {
  ChunkInfo info;
  const auto first = comment.find('|');
  const auto second = first == std::string::npos ? first : comment.find('|', first + 1);
  if (second == std::string::npos)
    return info;
  const auto [countEnd, countError] =
      std::from_chars(comment.data() + second + 1, comment.data() + comment.size(), info.count);
  if (countError != std::errc() || info.count == 0 || countEnd != comment.data() + comment.size())
    return info;
  const auto [indexEnd, indexError] =
      std::from_chars(comment.data() + first + 1, comment.data() + second, info.index);
  if (indexError == std::errc() && indexEnd == comment.data() + second)
    info.groupId = comment.substr(0, first);
  return info;
}

bool CredManSecureTokenStorage::add(const std::string& key, const std::string& value) {
  QUILL_LOG(Debug) << "add " << key;
  return store(key, value);
}

bool CredManSecureTokenStorage::update(const std::string& key, const std::string& value) {
  QUILL_LOG(Debug) << "update " << key;
  if (value.empty()) {
    // Nothing to store: the key's old value goes.
    return remove(key) && !key.empty() && isUtf8(key);
  }
  return store(key, value);
}

bool CredManSecureTokenStorage::store(const std::string& key, const std::string& value) {
  if (key.empty() || !isUtf8(key))
    return false;
  if (value.empty())
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string target = makeTarget(key);
  const std::size_t count = (value.size() + kMaxBlobSize - 1) / kMaxBlobSize;
  if (count > kMaxChunks) {
    QUILL_LOG(Error) << "Unable to store [" << target << "] - value of " << value.size()
                     << " bytes is too large";
    return false;
  }
  const std::string groupId = generateUuidString(true);
  for (std::size_t index = 0; index < count; ++index) {
    Credential chunk{chunkTarget(target, index), chunkComment(groupId, index, count),
                     value.substr(index * kMaxBlobSize, kMaxBlobSize)};
    QUILL_LOG(Debug) << "Writing " << chunk.target << " (" << *chunk.comment << ")";
    if (const std::uint32_t error = store_->write(chunk)) {
      removeAll(target);
      QUILL_LOG(Error) << "Unable to store [" << chunk.target << "] - " << error;
      return false;
    }
  }
  // Chunks of a longer earlier value would keep old secret bytes: they go now.
  for (const Credential& old : readChunks(target)) {
    if (old.target.size() == target.size() + 4 &&
        wholeNumber(std::string_view(old.target).substr(target.size() + 1)).value_or(0) >= count) {
      store_->remove(old.target);
    }
  }
  return true;
}

bool CredManSecureTokenStorage::remove(const std::string& key) {
  QUILL_LOG(Debug) << "remove " << key;
  if (key.empty() || !isUtf8(key))
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return removeAll(makeTarget(key));
}

bool CredManSecureTokenStorage::removeAll(const std::string& target) {
  QUILL_LOG(Debug) << "Removing all credentials of " << target;
  std::uint32_t error = platform::credstore::kSuccess;
  const std::vector<Credential> chunks = readChunks(target, &error);
  bool removed = error == platform::credstore::kSuccess || error == platform::credstore::kNotFound;
  for (const Credential& credential : chunks) {
    const std::uint32_t result = store_->remove(credential.target);
    if (result != platform::credstore::kSuccess && result != platform::credstore::kNotFound) {
      QUILL_LOG(Debug) << "Deletion of cred object failed";
      removed = false;
    }
  }
  if (!removed)
    QUILL_LOG(Warning) << "The credentials of " << target << " could not be removed";
  return removed;
}

CredManSecureTokenStorage::Lookup::Outcome CredManSecureTokenStorage::failureOutcome() {
  const bool locked =
      store_->availability() == platform::credstore::CredentialStore::Availability::locked;
  QUILL_LOG(Warning) << "Secure storage is " << (locked ? "locked" : "not reachable");
  return locked ? Lookup::Outcome::locked : Lookup::Outcome::unreachable;
}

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

bool CredManSecureTokenStorage::has(const std::string& key) {
  QUILL_LOG(Debug) << "has " << key;
  if (key.empty() || !isUtf8(key))
    return false;
  return !readChunks(makeTarget(key)).empty();
}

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
  if (error != platform::credstore::kSuccess && error != platform::credstore::kNotFound)
    return {failureOutcome(), {}};
  if (chunks.empty())
    return {};
  std::vector<std::pair<std::u16string, Credential*>> sorted;
  for (Credential& chunk : chunks)
    sorted.emplace_back(*varnok::text::utf8ToUtf16(chunk.target), &chunk);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  const ChunkInfo reference = parseChunkComment(sorted.front().second->comment.value_or(""));
  if (reference.count == 0 || reference.groupId.empty()) {
    // Not written in chunks (another program's, say): the credential is the value.
    return {Lookup::Outcome::found, sorted.front().second->blob};
  }
  std::string value;
  std::uint64_t position = 0;
  for (const auto& [target, chunk] : sorted) {
    const ChunkInfo info = parseChunkComment(chunk->comment.value_or(""));
    if (info.index != position || info.count != reference.count ||
        info.groupId != reference.groupId) {
      break;
    }
    value += chunk->blob;
    ++position;
  }
  // A value missing some of its chunks is no value: never hand out a cut token.
  if (position != reference.count)
    return {};
  return {Lookup::Outcome::found, std::move(value)};
}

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
    std::string base = credential.target;
    if (base.compare(0, prefix.size(), prefix) == 0) {
      const auto second = base.find('|', prefix.size());
      if (second != std::string::npos)
        base.resize(second);
    }
    if (inUse.count(base) != 0 || !credential.comment || !isUtf8(*credential.comment))
      continue;
    const ChunkInfo info = parseChunkComment(*credential.comment);
    if (info.index != 0 || info.count != 0)
      unused.push_back(credential.target);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& target : unused) {
    if (store_->remove(target) != platform::credstore::kSuccess)
      QUILL_LOG(Debug) << "Deletion of cred object failed";
  }
}

}  // namespace io
