#pragma once

#include <chrono>

// Moves a time point between the wall clock and the steady clock, so that a time stated in
// wall-clock terms can be compared with the steady clock and a steady time shown as a date.
// Each call reads both clocks once, one right after the other; the result is only as exact as
// the two readings are close, so a round trip may move a time point by a tick.
// Callable from any thread.

std::chrono::steady_clock::time_point toSteadyClock(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point toSystemClock(std::chrono::steady_clock::time_point time);
