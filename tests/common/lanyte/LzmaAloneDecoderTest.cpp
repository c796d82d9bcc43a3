/*
 * Runs LzmaAloneDecoder over compressed fixture files and checks the bytes handed to its sink, the
 * results of write and finish, and the exact text printed on standard error. The two parameterized
 * suites and the refusing-sink test go through decodeInPieces, which feeds one decoder, calls
 * finish after the last piece and gathers everything in a Decoded. The other tests drive a decoder
 * by hand, because they need empty writes, no sink at all or a second stream on the same object.
 * Broken streams are made in memory by damaging a good fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "common/src/lanyte/LzmaAloneDecoder.h"

namespace {

// A file that cannot be opened is reported by name and yields an empty string; a fatal assertion
// cannot be used in a function that returns a value. Binary mode keeps the bytes exact where text
// mode would translate line ends.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILL_LZMA_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output, results and standard error of one decoder fed in pieces.
struct Decoded {
  std::string output;
  bool written = true;  // every write returned true
  bool finished = false;
  std::string errors;
  std::size_t dictionaryBytes = 0;  // the most the decoder held while fed
};

// The piece size must be at least 1, because the loop advances by it. With a caller's own sink,
// output stays empty. Google Test allows one capture of standard error at a time, so a caller must
// not hold one while calling this.
Decoded decodeInPieces(const std::string& stream, std::size_t piece,
                       LzmaAloneDecoder::Sink sink = nullptr) {
  Decoded result;
  if (!sink) {
    // Refers to result, which is declared before the decoder and so outlives it.
    sink = [&result](std::string_view chunk) {
      EXPECT_LE(chunk.size(), LzmaAloneDecoder::kOutputSize);
      result.output.append(chunk);
      return true;
    };
  }
  LzmaAloneDecoder decoder(std::move(sink));
  ::testing::internal::CaptureStderr();
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // write stands left of && so that later pieces are still fed after one has failed; with the
    // operands swapped, the first failure would end the feeding.
    result.written = decoder.write(std::string_view(stream).substr(at, piece)) && result.written;
    result.dictionaryBytes = std::max(result.dictionaryBytes, decoder.dictionaryBytes());
  }
  // finish has to run before the captured text is taken, since its own complaint belongs to the
  // expected errors.
  result.finished = decoder.finish();
  result.errors = ::testing::internal::GetCapturedStderr();
  return result;
}

// finishMessage is the whole expected standard error, so an empty string demands silence. Every
// write must succeed for these streams, even where finish returns false.
struct StreamCase {
  const char* fixture;
  bool finishes;
  const char* finishMessage;
  const char* input = "input.bin";  // what it decodes to
};

class LzmaFixtureTest
    : public ::testing::TestWithParam<std::tuple<StreamCase, std::size_t>> {};

TEST_P(LzmaFixtureTest, DecodesTheInputInAnyPieces) {
  const auto& [stream, piece] = GetParam();
  const std::string compressed = fixture(stream.fixture);
  const Decoded decoded = decodeInPieces(compressed, piece == 0 ? compressed.size() : piece);
  EXPECT_TRUE(decoded.written);
  // Compared as a bool so that a mismatch prints the decoded size instead of a huge dump of binary
  // data.
  EXPECT_TRUE(decoded.output == fixture(stream.input)) << "decoded " << decoded.output.size();
  EXPECT_EQ(decoded.finished, stream.finishes);
  EXPECT_EQ(decoded.errors, stream.finishMessage);
}

// Seven streams times five piece sizes give 35 tests. Pieces of 1 and 7 bytes spread the 13-byte
// header over several writes, while the larger ones deliver header and data together.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LzmaFixtureTest,
    ::testing::Combine(
        ::testing::Values(StreamCase{"unknown-mark.lzma", true, ""},
                          StreamCase{"known-mark.lzma", true, ""},
                          // Only a stream that ends with its end mark counts as finished.
                          StreamCase{"known-nomark.lzma", false,
                                     "LZMA finishing with bad status: 4\n"},
                          // One output chunk less one byte, and exactly one.
                          StreamCase{"edge-65535-mark.lzma", true, "", "edge-65535.bin"},
                          StreamCase{"edge-65535-nomark.lzma", false,
                                     "LZMA finishing with bad status: 4\n", "edge-65535.bin"},
                          StreamCase{"edge-65536-mark.lzma", true, "", "edge-65536.bin"},
                          StreamCase{"edge-65536-nomark.lzma", false,
                                     "LZMA finishing with bad status: 4\n", "edge-65536.bin"}),
        ::testing::Values(std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536},
                          std::size_t{0})),  // 0: the whole stream at once
    [](const auto& info) {
      // Google Test accepts only letters, digits and underscores in these names, so the extension
      // is cut and dashes are replaced: "edge-65535-mark.lzma" in pieces of 7 becomes
      // "edge_65535_mark_7".
      std::string name = std::get<0>(info.param).fixture;
      name = name.substr(0, name.rfind('.'));
      for (char& c : name)
        if (c == '-')
          c = '_';
      const std::size_t piece = std::get<1>(info.param);
      return name + "_" + (piece == 0 ? std::string("whole") : std::to_string(piece));
    });

// An empty write after each header byte must be accepted and disturb nothing. The rest of the
// stream then follows in one write that starts right behind the header.
TEST(LzmaAloneDecoderTest, HeaderByteByByteDecodesNothingYet) {
  const std::string stream = fixture("unknown-mark.lzma");
  std::string output;
  LzmaAloneDecoder decoder([&](std::string_view chunk) {
    output.append(chunk);
    return true;
  });
  for (std::size_t i = 0; i < LzmaAloneDecoder::kHeaderSize; ++i) {
    EXPECT_TRUE(decoder.write(std::string_view(stream).substr(i, 1)));
    EXPECT_TRUE(decoder.write({}));
  }
  EXPECT_TRUE(output.empty());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(decoder.write(std::string_view(stream).substr(LzmaAloneDecoder::kHeaderSize)));
  EXPECT_TRUE(decoder.finish());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(output == fixture("input.bin"));
}

// The stream with its header announcing a dictionary of `size` bytes.
std::string withDictionary(std::string stream, std::uint32_t size) {
  // The dictionary size follows the properties byte, lowest byte first. For (64 << 20) + 1, which
  // is 0x04000001, offsets 1 to 4 become 01 00 00 04.
  for (int i = 0; i < 4; ++i)
    stream[1 + i] = static_cast<char>(size >> (8 * i));
  return stream;
}

// damage is a plain function pointer, so the lambdas given for it cannot capture anything. errors
// is compared with the complete standard error, while dictionaryAtMost is only an upper bound.
struct FailureCase {
  const char* name;
  const char* fixture;
  std::string (*damage)(std::string stream);
  bool written;
  bool finished;
  const char* errors;
  std::size_t dictionaryAtMost = LzmaAloneDecoder::kMaxDictionary;
};

class LzmaFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LzmaFailureTest, ReportsOnStandardError) {
  const FailureCase& c = GetParam();
  const std::string stream = c.damage(fixture(c.fixture));
  // The whole stream goes in as one piece, so errors holds the outcome of a single write followed
  // by finish.
  const Decoded decoded = decodeInPieces(stream, stream.size());
  EXPECT_EQ(decoded.written, c.written);
  EXPECT_EQ(decoded.finished, c.finished);
  EXPECT_EQ(decoded.errors, c.errors);
  EXPECT_LE(decoded.dictionaryBytes, c.dictionaryAtMost);
}

// Cutting a stream in half leaves write successful and makes finish return false, with a status
// line only when the size is unknown. Trailing bytes fail the write after an end mark but not
// after a known size. The dictionary limit is tested from both sides: 64 MiB is accepted, one byte
// more is refused.
INSTANTIATE_TEST_SUITE_P(
    Failures, LzmaFailureTest,
    ::testing::Values(
        FailureCase{"BadPropertiesByte", "unknown-mark.lzma",
                    [](std::string s) {
                      // The properties byte packs (pb * 5 + lp) * 9 + lc, with lc up to 8 and lp
                      // and pb up to 4, so 224 is the highest valid value and 225 the first
                      // invalid one.
                      s[0] = static_cast<char>(225);  // lc/lp/pb beyond 9 * 5 * 5
                      return s;
                    },
                    false, false,
                    "Unsupported data - does not seem to be LZMA Alone\n"
                    "UnLZMA failed: resetting state.\n"},
        FailureCase{"CorruptMiddle", "unknown-mark.lzma",
                    [](std::string s) {
                      // Inverting bytes in the middle leaves the header valid, so the error comes
                      // from the decoding itself. The stream must have at least 127 bytes for the
                      // index to stay inside it.
                      for (std::size_t i = s.size() / 2; i < s.size() / 2 + 64; ++i)
                        s[i] = static_cast<char>(~s[i]);
                      return s;
                    },
                    false, false,
                    "LZMA error from LzmaDec_DecodeToBuf: 1\nUnLZMA failed: resetting state.\n"},
        FailureCase{"CutOffKnownSize", "known-mark.lzma",
                    [](std::string s) { return s.substr(0, s.size() / 2); }, true, false, ""},
        FailureCase{"CutOffUnknownSize", "unknown-mark.lzma",
                    [](std::string s) { return s.substr(0, s.size() / 2); }, true, false,
                    "LZMA finishing with bad status: 3\n"},
        FailureCase{"BytesAfterTheEndMark", "unknown-mark.lzma",
                    [](std::string s) { return s + "trailing"; }, false, false,
                    "Something even worse happened with LZMA: 0\n"
                    "UnLZMA failed: resetting state.\n"},
        FailureCase{"DictionaryAbove64MiB", "known-mark.lzma",
                    [](std::string s) { return withDictionary(s, (64u << 20) + 1); }, false,
                    false,
                    "Unsupported data - does not seem to be LZMA Alone\n"
                    "UnLZMA failed: resetting state.\n"},
        FailureCase{"FourGiBDictionary", "unknown-mark.lzma",
                    [](std::string s) { return withDictionary(s, 0xFFFFFFFFu); }, false, false,
                    "Unsupported data - does not seem to be LZMA Alone\n"
                    "UnLZMA failed: resetting state.\n"},
        // 64 MiB announced for a stream of known, smaller size (about 300 KB): decoded in a
        // dictionary of that size.
        FailureCase{"DictionaryOf64MiBAboveTheKnownSize", "known-mark.lzma",
                    [](std::string s) { return withDictionary(s, 64u << 20); }, true, true, "",
                    std::size_t{512} << 10},
        // A known size ends the stream: what follows is taken without complaint.
        FailureCase{"BytesAfterTheKnownSize", "known-nomark.lzma",
                    [](std::string s) { return s + "trailing"; }, true, false,
                    "LZMA finishing with bad status: 4\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LzmaAloneDecoderTest, RefusingSinkStopsTheDecoding) {
  const std::string stream = fixture("unknown-mark.lzma");
  int calls = 0;
  const Decoded decoded = decodeInPieces(stream, stream.size(), [&](std::string_view) {
    ++calls;
    return false;
  });
  // One call proves that no further chunk is offered once the sink has returned false.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(decoded.written);
  EXPECT_FALSE(decoded.finished);
  EXPECT_EQ(decoded.errors,
            "LZMA node failed to pass extracted data further. Size: 65536\n"
            "UnLZMA failed: resetting state.\n");
}

// Builds its own decoder, because decodeInPieces would replace an empty sink with its collecting
// one. The expected text equals that of a sink returning false.
TEST(LzmaAloneDecoderTest, MissingSinkIsRefusal) {
  const std::string stream = fixture("known-mark.lzma");
  LzmaAloneDecoder decoder(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decoder.write(stream));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "LZMA node failed to pass extracted data further. Size: 65536\n"
            "UnLZMA failed: resetting state.\n");
}

// The same decoder must take a good stream after a failed write and a failed finish. Since output
// is never cleared, the final comparison also shows that the corrupt stream passed nothing to the
// sink.
TEST(LzmaAloneDecoderTest, DecodesANewStreamAfterAFailure) {
  std::string output;
  LzmaAloneDecoder decoder([&](std::string_view chunk) {
    output.append(chunk);
    return true;
  });
  std::string corrupt = fixture("unknown-mark.lzma");
  corrupt[0] = static_cast<char>(225);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decoder.write(corrupt));
  EXPECT_FALSE(decoder.finish());
  EXPECT_TRUE(decoder.write(fixture("known-mark.lzma")));
  EXPECT_TRUE(decoder.finish());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(output == fixture("input.bin"));
}

}  // namespace
