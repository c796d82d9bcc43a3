/*
 * Carries a time's signed distance from now over to the other clock, because the two clocks share
 * no epoch: a time 5 seconds ahead of one clock becomes 5 seconds ahead of the other, and a past
 * time stays past.
 */
#include "launcher/core/model/ClockConversion.h"

using std::chrono::duration_cast;
using std::chrono::steady_clock;
using std::chrono::system_clock;

steady_clock::time_point toSteadyClock(system_clock::time_point time) {
  const system_clock::time_point systemNow = system_clock::now();
  const steady_clock::time_point steadyNow = steady_clock::now();
  return steadyNow + duration_cast<steady_clock::duration>(time - systemNow);
}

system_clock::time_point toSystemClock(steady_clock::time_point time) {
  const steady_clock::time_point steadyNow = steady_clock::now();
  const system_clock::time_point systemNow = system_clock::now();
  // A coarser system clock truncates the distance towards zero.
  return systemNow + duration_cast<system_clock::duration>(time - steadyNow);
}
