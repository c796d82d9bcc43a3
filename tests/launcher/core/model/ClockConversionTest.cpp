/*
 * Checks that converting between the wall clock and the steady clock keeps a moment's distance
 * from now. The two clocks count from unrelated epochs, so a result is compared with a reading of
 * the clock it was converted to, with two seconds of tolerance.
 */
#include "launcher/core/model/ClockConversion.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// The readings of the two clocks are taken a moment apart; a generous bound keeps the test
// independent of scheduling.
constexpr auto kSlack = 2s;

// Takes the smaller from the larger, so the order does not matter. Both arguments must have one
// type, so mixed durations are converted first.
template <typename D>
D distance(D a, D b) {
  return a > b ? a - b : b - a;
}

TEST(ClockConversionTest, NowMapsToNow) {
  EXPECT_LT(distance(toSteadyClock(system_clock::now()).time_since_epoch(),
                     steady_clock::now().time_since_epoch()),
            std::chrono::duration_cast<steady_clock::duration>(kSlack));
  EXPECT_LT(distance(toSystemClock(steady_clock::now()).time_since_epoch(),
                     system_clock::now().time_since_epoch()),
            std::chrono::duration_cast<system_clock::duration>(kSlack));
}

TEST(ClockConversionTest, OffsetsAreKept) {
  const auto steadyInAnHour = toSteadyClock(system_clock::now() + 1h);
  EXPECT_LT(distance(steadyInAnHour - steady_clock::now(), steady_clock::duration(1h)), kSlack);
  const auto wallAnHourAgo = toSystemClock(steady_clock::now() - 1h);
  EXPECT_LT(distance(system_clock::now() - wallAnHourAgo, system_clock::duration(1h)), kSlack);
}

TEST(ClockConversionTest, RoundTripStaysClose) {
  // A day ago may lie before the steady clock's epoch, so the value in between can be negative.
  const auto start = system_clock::now() - 24h;
  const auto back = toSystemClock(toSteadyClock(start));
  EXPECT_LT(distance(back.time_since_epoch(), start.time_since_epoch()),
            std::chrono::duration_cast<system_clock::duration>(kSlack));
}

}  // namespace
