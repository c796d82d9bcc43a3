#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <json/value.h>

namespace io::quillmereservices {

// What a counted transfer was. The values order the report.
enum class TransferCategory : std::int32_t {
  Login = 1,            // "login": a converted game-services login
  Profile = 2,          // "profile": a converted profile, name, cape or skin call
  ContentfulAzure = 3,  // "contentfulAzure": a launcher-content request to "launchercontent"
  AzureCDN = 4,         // "azureCDN": a game-file download not served by "AmazonS3"
  AwsCDN = 5,           // "awsCDN": a game-file download served by "AmazonS3"
  Other = 6,            // "unknown": any other launcher-content request
};

// The report name of `category`; "unknown" for Other and for any value outside the table.
std::string_view transferCategoryName(TransferCategory category);

// Counts of one category. Times are whole milliseconds of the successful transfers only.
struct TransferCounts {
  std::uint64_t totalTransTimeMS = 0;
  std::uint64_t numSuccessTrans = 0;
  std::uint64_t numFailedTrans = 0;

  bool operator==(const TransferCounts&) const = default;
};

// Per-category counts of the transfers of one services client and of the downloads its owner
// reports into it. Counts only grow, for the life of the object. Thread-safe: one mutex guards
// the map, so concurrent recording loses nothing and a report sees each record whole.
class TransferStats {
 public:
  // Categories by value; a value outside the enum keeps a record of its own.
  using Snapshot = std::map<std::int32_t, TransferCounts>;

  // Adds one transfer. A failed one adds no time; a negative time counts as 0, and the sum
  // stops at the largest count instead of wrapping.
  void record(TransferCategory category, std::int64_t elapsedMs, bool succeeded);
  // Adds one launcher-content request: "contentfulAzure" when `url` holds "launchercontent"
  // (exact case), else "unknown"; a success when 200 <= status <= 299. The fraction of the
  // time is dropped (and a time that is negative or not a number counts as 0).
  void recordContentRequest(const std::string& url, std::uint64_t status, double elapsedMs);

  // The counts as they stand now.
  Snapshot snapshot() const;
  // null when nothing was recorded, else {"categories":[{"category", "numFailedTrans",
  // "numSuccessTrans", "totalTransTimeMS"}, ...]} in ascending category value.
  Json::Value toJson() const;

 private:
  mutable std::mutex mutex_;
  Snapshot counts_;  // Guarded by mutex_.
};

}  // namespace io::quillmereservices
