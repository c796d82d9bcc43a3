/*
 * Keeps running totals of transfers per category and turns them into a JSON report. Both recording
 * methods end in record(), which changes the map under the mutex; recordContentRequest first
 * derives the category, the time and the success from a URL, a time and a status. Reports work on
 * a copy of the map, so recording is not held up while JSON is built.
 */
#include "launcher/core/io/quillmereservices/TransferStats.h"

#include <cmath>
#include <limits>

namespace io::quillmereservices {
namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t sum, std::uint64_t more) {
  // Compares before adding, since the sum itself could wrap. With `sum` 2 below the maximum,
  // adding 5 gives the maximum, and adding 2 reaches it exactly.
  return more > kMaxCount - sum ? kMaxCount : sum + more;
}

// Whole milliseconds of a measured time: the fraction dropped, nonsense counted as nothing.
std::int64_t wholeMilliseconds(double elapsedMs) {
  // Written as a negation because every comparison with NaN is false; `elapsedMs < 0` would let
  // NaN through to the cast.
  if (!(elapsedMs >= 0))  // negative or NaN
    return 0;
  // Just under 2^63, about 9.223e18. Casting a double beyond the range of int64 is undefined, so
  // large values and infinity stop here.
  if (elapsedMs >= 9.2e18)
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(elapsedMs);
}

}  // namespace

std::string_view transferCategoryName(TransferCategory category) {
  // Has no default label, so a compiler that checks enum switches can point out a category added
  // without a name.
  switch (category) {
    case TransferCategory::Login:
      return "login";
    case TransferCategory::Profile:
      return "profile";
    case TransferCategory::ContentfulAzure:
      return "contentfulAzure";
    case TransferCategory::AzureCDN:
      return "azureCDN";
    case TransferCategory::AwsCDN:
      return "awsCDN";
    case TransferCategory::Other:
      break;
  }
  return "unknown";
}

void TransferStats::record(TransferCategory category, std::int64_t elapsedMs, bool succeeded) {
  std::lock_guard<std::mutex> held(mutex_);
  // Creates a zeroed record on first use, so a category with nothing but failures is reported too.
  TransferCounts& counts = counts_[static_cast<std::int32_t>(category)];
  if (!succeeded) {
    counts.numFailedTrans = saturatingAdd(counts.numFailedTrans, 1);
    return;
  }
  counts.numSuccessTrans = saturatingAdd(counts.numSuccessTrans, 1);
  // The sign is tested before the cast: -5 as an unsigned number would be close to 2^64 and push
  // the total to its limit.
  counts.totalTransTimeMS = saturatingAdd(
      counts.totalTransTimeMS, elapsedMs > 0 ? static_cast<std::uint64_t>(elapsedMs) : 0);
}

void TransferStats::recordContentRequest(const std::string& url,
                                         std::uint64_t status,
                                         double elapsedMs) {
  // Matches anywhere in the URL, be it host, path or query.
  const bool launcherContent = url.find("launchercontent") != std::string::npos;
  record(launcherContent ? TransferCategory::ContentfulAzure : TransferCategory::Other,
         wholeMilliseconds(elapsedMs), status >= 200 && status <= 299);
}

TransferStats::Snapshot TransferStats::snapshot() const {
  std::lock_guard<std::mutex> held(mutex_);
  return counts_;
}

Json::Value TransferStats::toJson() const {
  Json::Value result;  // null until the first category
  // Iterates over a copy, with the mutex already released.
  for (const auto& [category, counts] : snapshot()) {
    Json::Value entry(Json::objectValue);
    entry["totalTransTimeMS"] = Json::UInt64(counts.totalTransTimeMS);
    entry["numSuccessTrans"] = Json::UInt64(counts.numSuccessTrans);
    entry["numFailedTrans"] = Json::UInt64(counts.numFailedTrans);
    entry["category"] = std::string(transferCategoryName(static_cast<TransferCategory>(category)));
    // The first append turns the null result into an object with a "categories" array.
    result["categories"].append(std::move(entry));
  }
  return result;
}

}  // namespace io::quillmereservices
