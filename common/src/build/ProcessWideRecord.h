#pragma once

#include <utility>

// A record built once from the build settings and then only read, from any thread, without a
// lock. Tests may replace it through `replaceForTesting` while no other thread reads it.
// Internal to common/src/build.
template <class Record>
class ProcessWideRecord {
 public:
  static const Record& get() { return instance(); }

  static Record replaceForTesting(Record record) {
    return std::exchange(instance(), std::move(record));
  }

 private:
  // Made on first use, so that static initialisers of other files may read it.
  static Record& instance() {
    static Record record = Record::fromBuildSettings();
    return record;
  }
};
