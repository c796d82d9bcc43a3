#include <barrier>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/reflection/ReflectedField.h"

namespace {

// Fresh types for every round: Round<N> and its parts are first built by the racing threads.
template <int N>
struct Part : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Part);
  std::string a;
  QUILL_FIELD(a, "a");
  uint64_t b = 0;
  QUILL_FIELD(b, "b");
};

template <int N>
struct Round : reflection::ReflectedStruct {
  QUILL_REFLECTED_STRUCT(Round);
  std::string f0;
  QUILL_FIELD(f0, "f0");
  int32_t f1 = 0;
  QUILL_FIELD(f1, "f1");
  std::optional<Part<N>> f2;
  QUILL_FIELD(f2, "f2");
  std::vector<Part<N>> f3;
  QUILL_FIELD(f3, "f3");
  std::map<std::string, Part<N>> f4;
  QUILL_FIELD(f4, "f4");
  bool f5 = false;
  QUILL_FIELD(f5, "f5");
  double f6 = 0;
  QUILL_FIELD(f6, "f6");
  std::vector<std::string> f7;
  QUILL_FIELD(f7, "f7");
  std::optional<std::string> f8;
  QUILL_FIELD(f8, "f8");
  uint32_t f9 = 0;
  QUILL_FIELD(f9, "f9");
};

template <class T>
std::vector<std::string> namesOf() {
  std::vector<std::string> names;
  for (const auto& field : reflection::structInfo<T>().fields)
    names.push_back(field.name);
  return names;
}

template <int N>
void raceFirstConstructions() {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::size_t> seenFieldCounts(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const Round<N> first;
      // Whoever returns from the constructor finds the table complete.
      seenFieldCounts[i] = reflection::structInfo<Round<N>>().fields.size();
    });
  }
  for (auto& thread : threads)
    thread.join();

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

}  // namespace
