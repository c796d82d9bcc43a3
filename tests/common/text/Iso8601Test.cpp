/*
 * Checks the conversion between UTC time points and ISO 8601 text. Formatting is tested on fixed
 * times, parsing on accepted and rejected texts, and the current-time functions by reading their
 * output back through parseIso8601 and comparing it with the clock. Most fixed cases are built
 * around one sample instant, so different spellings can be compared with the same value.
 */
#include "common/src/text/Iso8601.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnok::text {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 2022-06-14T08:15:30Z
constexpr std::chrono::sys_seconds kSample{seconds{1655194530}};

struct FormatCase {
  const char* name;
  std::chrono::system_clock::time_point time;
  const char* text;
};

class FormatIso8601Test : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatIso8601Test, FloorsToWholeSeconds) {
  EXPECT_EQ(formatIso8601(GetParam().time), GetParam().text);
}

// One nanosecond before the epoch tells flooring from cutting towards zero, which would give
// 1970-01-01T00:00:00Z. That case compiles only where system_clock counts in nanoseconds, as a
// finer duration does not convert implicitly to a coarser one. The leap day lies 625 days after
// the sample: 365 to 14 June 2023 and 260 more.
INSTANTIATE_TEST_SUITE_P(
    Times, FormatIso8601Test,
    ::testing::Values(
        FormatCase{"Epoch", std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        FormatCase{"Sample", kSample, "2022-06-14T08:15:30Z"},
        FormatCase{"FractionDropped", kSample + milliseconds{999}, "2022-06-14T08:15:30Z"},
        FormatCase{"BeforeEpochFloorsToThePast",
                   std::chrono::system_clock::time_point{} - std::chrono::nanoseconds{1},
                   "1969-12-31T23:59:59Z"},
        FormatCase{"LeapDay", kSample + std::chrono::days{625}, "2024-02-29T08:15:30Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// Time points in milliseconds and in days are passed without a cast. One millisecond before the
// sample is 08:15:29.999, which floors to second 29.
TEST(FormatIso8601Test, AcceptsCoarseTimePoints) {
  EXPECT_EQ(formatIso8601(std::chrono::sys_time<milliseconds>{kSample} - milliseconds{1}),
            "2022-06-14T08:15:29Z");
  EXPECT_EQ(formatIso8601(std::chrono::sys_days{std::chrono::days{1}}), "1970-01-02T00:00:00Z");
}

// An empty `expected` means that the text must be rejected. It differs from every time, the epoch
// included.
struct ParseCase {
  const char* name;
  const char* text;
  std::optional<MillisecondTime> expected;
};

class ParseIso8601Test : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIso8601Test, ReadsEitherFormOrNothing) {
  EXPECT_EQ(parseIso8601(GetParam().text), GetParam().expected);
}

const MillisecondTime kSampleMs{kSample};

// An offset is subtracted to reach UTC: 10:15:30+02:00 and 06:45:30-01:30 are both 08:15:30Z, and
// 00:15:30+16:00 falls on the day before. Fraction digits count as decimals, so ".5" is 500
// milliseconds, not 5. Rejected texts include those with a missing zone, extra characters at
// either end, or an offset without its colon.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIso8601Test,
    ::testing::Values(
        ParseCase{"Utc", "2022-06-14T08:15:30Z", kSampleMs},
        ParseCase{"OneFractionalDigit", "2022-06-14T08:15:30.5Z", kSampleMs + milliseconds{500}},
        ParseCase{"ThreeFractionalDigits", "2022-06-14T08:15:30.123Z",
                  kSampleMs + milliseconds{123}},
        ParseCase{"PositiveOffset", "2022-06-14T10:15:30+02:00", kSampleMs},
        ParseCase{"NegativeOffset", "2022-06-14T06:45:30-01:30", kSampleMs},
        ParseCase{"OffsetWithFraction", "2022-06-14T10:15:30.250+02:00",
                  kSampleMs + milliseconds{250}},
        ParseCase{"OffsetAcrossMidnight", "2022-06-15T00:15:30+16:00", kSampleMs},
        ParseCase{"BeforeEpoch", "1969-12-31T23:59:59.999Z",
                  MillisecondTime{} - milliseconds{1}},
        ParseCase{"BlankForT", "2022-06-14 08:15:30Z", std::nullopt},
        ParseCase{"NoZone", "2022-06-14T08:15:30", std::nullopt},
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"DateOnly", "2022-06-14", std::nullopt},
        ParseCase{"MonthThirteen", "2022-13-14T08:15:30Z", std::nullopt},
        ParseCase{"LeadingBlank", " 2022-06-14T08:15:30Z", std::nullopt},
        ParseCase{"TrailingText", "2022-06-14T08:15:30Zjunk", std::nullopt},
        // The offset form must not read the fourth digit as a four-hour offset.
        ParseCase{"FourFractionalDigits", "2022-06-14T08:15:30.1234Z", std::nullopt},
        ParseCase{"OffsetWithTrailingMinutes", "2022-06-14T10:15:30+0200", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `makeText` shows now in the form `pattern`, and reads back as a time between the calls.
template <class Precision, class MakeText>
void expectNowAs(MakeText makeText, const char* pattern) {
  // The lower bound is floored to the precision of the text. If now is 12.7 seconds, the seconds
  // form reads back as 12.0, which is below 12.7 but not below 12. The upper bound needs no
  // rounding, since dropping a fraction only makes the time earlier.
  const auto before = std::chrono::floor<Precision>(std::chrono::system_clock::now());
  const std::string text = makeText();
  const auto after = std::chrono::system_clock::now();
  // MatchesRegex must match the whole text, so extra characters at either end fail.
  EXPECT_THAT(text, ::testing::MatchesRegex(pattern));
  const std::optional<MillisecondTime> parsed = parseIso8601(text);
  // Stops here on a failed parse, because the next lines dereference the result.
  ASSERT_TRUE(parsed.has_value()) << text;
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);
}

TEST(CurrentTimeIso8601Test, ShowsMillisecondsOfNow) {
  expectNowAs<milliseconds>(currentTimeIso8601,
                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
}

// Precision must be seconds here: with a millisecond lower bound the check would fail whenever the
// clock is not at the start of a second.
TEST(CurrentTimeIso8601Test, SecondsFormHasNoFraction) {
  expectNowAs<seconds>(currentTimeIso8601Seconds,
                       "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
}

}  // namespace
}  // namespace varnok::text
