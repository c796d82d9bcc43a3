#include <barrier>
#include <cstddef>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "common/src/reflection/JsonConversion.h"
#include "common/src/reflection/JsonStreamWrite.h"
#include "common/src/reflection/ReflectedField.h"

namespace {

// Fresh types for every round: Round<N> and its parts are first built by the racing threads.
template <int N>
struct Part : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Part);
  std::string a;
  QUILL_FIELD(a);
  uint64_t b = 0;
  QUILL_FIELD(b);
};

template <int N>
struct Round : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Round);
  std::string f0;
  QUILL_FIELD(f0);
  int32_t f1 = 0;
  QUILL_FIELD(f1);
  std::optional<Part<N>> f2;
  QUILL_FIELD(f2);
  std::vector<Part<N>> f3;
  QUILL_FIELD(f3);
  std::map<std::string, Part<N>> f4;
  QUILL_FIELD(f4);
  bool f5 = false;
  QUILL_FIELD(f5);
  double f6 = 0;
  QUILL_FIELD(f6);
  std::vector<std::string> f7;
  QUILL_FIELD(f7);
  std::optional<std::string> f8;
  QUILL_FIELD(f8);
  uint32_t f9 = 0;
  QUILL_FIELD(f9);
};

template <class T>
std::vector<std::string> namesOf() {
  std::vector<std::string> names;
  for (const auto& field : reflection::structInfo<T>().fields)
    names.push_back(field.name);
  return names;
}

constexpr int kThreads = 8;

// Runs body(i) for i below kThreads, each on its own thread, all released at once.
template <class Body>
void raceOnThreads(Body body) {
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
  for (auto& thread : threads)
    thread.join();
}

template <int N>
void raceFirstConstructions() {
  std::vector<std::size_t> seenFieldCounts(kThreads);
  raceOnThreads([&](int i) {
    const Round<N> first;
    // Copies and moves only read the registration flags, while other threads may still be
    // registering (or reading the same flags).
    Round<N> copy = first;
    [[maybe_unused]] const Round<N> moved = std::move(copy);
    // Whoever returns from the constructor finds the table complete.
    seenFieldCounts[i] = reflection::structInfo<Round<N>>().fields.size();
  });

  EXPECT_EQ(namesOf<Round<N>>(), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5",
                                                            "f6", "f7", "f8", "f9"}));
  EXPECT_EQ(reflection::structInfo<Round<N>>().fieldIndex.size(), 10U);
  EXPECT_EQ(namesOf<Part<N>>(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seenFieldCounts, std::vector<std::size_t>(kThreads, 10U));
  EXPECT_EQ(reflection::typeInfo<Round<N>>().kind, reflection::TypeKind::Struct);
  EXPECT_EQ(reflection::typeInfo<std::vector<Part<N>>>().kind, reflection::TypeKind::Vector);
}

TEST(ConcurrentRegistrationTest, FirstConstructionsOnManyThreadsBuildOneTableInOrder) {
  raceFirstConstructions<0>();
  raceFirstConstructions<1>();
  raceFirstConstructions<2>();
  raceFirstConstructions<3>();
  raceFirstConstructions<4>();
  raceFirstConstructions<5>();
}

// The streaming writer builds a struct's key order on its first write: writers racing to make
// it all get the one complete order.
template <int N>
void raceFirstStreamedWrites() {
  Round<N> record;  // registered here, written first by the racing threads
  record.f0 = "zero";
  record.f3.resize(2);
  record.f4["key"].a = "a";
  record.f8 = "eight";
  std::ostringstream styled;
  Json::StyledStreamWriter("  ").write(styled, reflection::toJson(record));

  std::vector<std::string> written(kThreads);
  raceOnThreads([&](int i) {
    std::ostringstream out;
    reflection::writeJson(out, record);
    written[i] = out.str();
  });
  EXPECT_EQ(written, std::vector<std::string>(kThreads, styled.str()));
}

TEST(ConcurrentRegistrationTest, FirstStreamedWritesOnManyThreadsShareOneKeyOrder) {
  raceFirstStreamedWrites<10>();
  raceFirstStreamedWrites<11>();
  raceFirstStreamedWrites<12>();
}

}  // namespace
