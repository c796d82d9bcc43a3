/*
 * Picks the credential backend for the session and holds the rules both sides of a store share:
 * how a long value is split over several targets, which targets form its group, and which of
 * several competing sets is the current one. A chunk's place is recorded twice, in its target and
 * in its comment, and currentChunks accepts it only when the two agree. Apart from the backend
 * choice and the probe, the functions work on their arguments or on the clock and random digits,
 * and keep no state.
 */
#include "launcher/platform/credstore/CredentialStore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <cstdlib>

#include "common/src/text/RandomHex.h"
#include "launcher/platform/credstore/EncryptedFileCredentialStore.h"
#include "launcher/platform/credstore/SecretServiceCredentialStore.h"

namespace platform::credstore {

std::shared_ptr<CredentialStore> createCredentialStore() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as no bus. A null from open() falls through to the file store.
  if (bus != nullptr && *bus != '\0') {
    if (auto secretService = SecretServiceCredentialStore::open())
      return secretService;
  }
  return std::make_shared<EncryptedFileCredentialStore>(
      EncryptedFileCredentialStore::defaultDirectory());
}

bool CredentialStore::takesChanges(const Credential& probe) {
  std::vector<Credential> found;
  // The steps stop at the first failure, but remove runs regardless, since a failed write or read
  // may still have left the probe behind. The target is passed as a filter, so it must not end in
  // "*".
  const bool answered = write(probe) == kSuccess && enumerate(probe.target, found) == kSuccess &&
                        found.size() == 1 && found.front().blob == probe.blob;
  remove(probe.target);
  return answered;
}

// "g|00000001|3" gives group "g", index 1, count 3. The group id is filled in last, so a bad index
// leaves it empty even though count is already set; currentChunks therefore tests both.
ChunkComment parseChunkComment(std::string_view comment) {
  ChunkComment info;
  const auto first = comment.find('|');
  const auto second = first == std::string_view::npos ? first : comment.find('|', first + 1);
  if (second == std::string_view::npos)
    return info;
  const char* end = comment.data() + comment.size();
  const auto [countEnd, countError] =
      std::from_chars(comment.data() + second + 1, end, info.count);
  // Comparing with the end refuses trailing text such as "3x", which from_chars alone would accept
  // as 3.
  if (countError != std::errc() || info.count == 0 || countEnd != end)
    return info;
  const auto [indexEnd, indexError] =
      std::from_chars(comment.data() + first + 1, comment.data() + second, info.index);
  if (indexError == std::errc() && indexEnd == comment.data() + second)
    info.groupId = std::string(comment.substr(0, first));
  return info;
}

std::string orderedGroupId() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string random = varnok::text::generateRandomHex(10);
  // The low two bits of one random digit choose among the four variant digits a UUID allows: "d"
  // is 13, 13 & 3 is 1, giving "9".
  const char variant = "89ab"[std::stoi(random.substr(3, 1), nullptr, 16) & 3];
  char text[40];
  // The 48-bit time is split 32 and 16 bits: 0x0123456789ab becomes "01234567-89ab". Fixed width
  // with leading zeros makes text order equal time order, which currentChunks relies on. The
  // result has 36 characters, so it fits the buffer.
  std::snprintf(text, sizeof text, "%08llx-%04llx-7%s-%c%s-%s",
                static_cast<unsigned long long>((now >> 16) & 0xffffffff),
                static_cast<unsigned long long>(now & 0xffff), random.substr(0, 3).c_str(),
                variant, random.substr(4, 3).c_str(), random.substr(7, 12).c_str());
  return text;
}

std::string chunkTarget(std::string_view base, std::size_t index) {
  if (index == 0)
    return std::string(base);
  // Room for the bar, the longest index and the end: chunks are few, but the type allows more.
  char suffix[std::numeric_limits<std::size_t>::digits10 + 3];
  std::snprintf(suffix, sizeof(suffix), "|%03zu", index);
  return std::string(base) + suffix;
}

std::optional<std::vector<Credential>> currentChunks(std::string_view base,
                                                     const std::vector<Credential>& group) {
  // Sets by group id, each chunk at its place.
  std::map<std::string, std::vector<const Credential*>> sets;
  for (const Credential& credential : group) {
    const ChunkComment info = parseChunkComment(credential.comment.value_or(""));
    // An empty chunk is never written (a value of n bytes has ceil(n / kMaxBlobSize) chunks,
    // none empty): it is an item a keyring daemon made but was killed before giving its secret,
    // and its set is not whole.
    if (info.count == 0 || info.groupId.empty() || info.index >= info.count ||
        info.count > kMaxChunks || credential.target != chunkTarget(base, info.index) ||
        credential.blob.empty()) {
      continue;
    }
    // The first chunk seen fixes the set's size; one of the same id with another count is ignored,
    // which also keeps the index in bounds. The pointers refer into `group`.
    auto& set = sets[info.groupId];
    if (set.empty())
      set.assign(info.count, nullptr);
    if (set.size() == info.count)
      set[info.index] = &credential;
  }
  // Time-ordered ids (version 7: the write's time leads) outrank others, which an earlier
  // version of the launcher wrote; among equals the greatest id, the latest write, wins.
  const auto rank = [](const std::string& id) {
    // Position 14 is the version digit, after eight digits, a dash, four digits and a dash. The
    // pair compares the flag first, so any version 7 id beats any other.
    return std::make_pair(id.size() == 36 && id[14] == '7', id);
  };
  const std::vector<const Credential*>* best = nullptr;
  std::pair<bool, std::string> bestRank;
  for (const auto& [id, set] : sets) {
    // A remaining null is a chunk never found, so the set cannot be joined.
    if (std::find(set.begin(), set.end(), nullptr) != set.end())
      continue;
    if (!best || rank(id) > bestRank) {
      best = &set;
      bestRank = rank(id);
    }
  }
  if (!best)
    return std::nullopt;
  std::vector<Credential> chunks;
  for (const Credential* chunk : *best)
    chunks.push_back(*chunk);
  return chunks;
}

bool matchesFilter(std::string_view filter, std::string_view target) {
  if (!filter.empty() && filter.back() == '*') {
    filter.remove_suffix(1);
    // A target shorter than the prefix compares unequal. "ab*" matches "ab" and "abc", and "*"
    // alone matches everything.
    return target.substr(0, filter.size()) == filter;
  }
  return target == filter;
}

bool inGroup(std::string_view base, std::string_view target) {
  if (target == base)
    return true;
  // The exact length check keeps out longer names that merely begin alike: for base "tok",
  // "tok|001" belongs, "tok|1" and "tok|0012" do not.
  if (target.size() != base.size() + 4 || target.substr(0, base.size()) != base ||
      target[base.size()] != '|') {
    return false;
  }
  for (const char digit : target.substr(base.size() + 1)) {
    if (!std::isdigit(static_cast<unsigned char>(digit)))
      return false;
  }
  return true;
}

std::uint32_t checkGroup(std::string_view base, const std::vector<Credential>& chunks) {
  // Tested first because front() needs a non-empty vector.
  if (chunks.empty() || chunks.front().target != base)
    return kInvalidParameter;
  for (const Credential& chunk : chunks) {
    if (!inGroup(base, chunk.target) || checkCredential(chunk) != kSuccess)
      return kInvalidParameter;
  }
  return kSuccess;
}

std::uint32_t checkCredential(const Credential& credential) {
  return credential.target.empty() || credential.blob.size() > kMaxBlobSize ? kInvalidParameter
                                                                            : kSuccess;
}

}  // namespace platform::credstore
