/*
 * Tests two pure steps of an identity request, without network or queue: folding a transport's
 * errors and HTTP status into one result, and reading query values and writing form bodies. The
 * first test walks a table of outcomes, the second follows reserved characters through decoding
 * and encoding.
 */
#include "launcher/xal/IdentityRequest.h"

#include <gtest/gtest.h>

#include "launcher/xal/XalResults.h"

namespace {

using xal::detail::outcomeOf;

TEST(IdentityRequestTest, TransportOutcomesMapToTheLibrarysResults) {
  // The first three fields are outcomeOf's arguments in order. A status of 200 does not make a
  // success by itself: the row with E_FAIL and 200 still expects an error.
  struct Case {
    HRESULT networkError;
    std::uint32_t platformError;
    std::uint32_t status;
    HRESULT expected;
  };
  const Case cases[] = {
      {S_OK, 0, 200, S_OK},
      {S_OK, 0, 204, S_OK},
      // A redirect is never followed, so it is no answer the library can read.
      {S_OK, 0, 302, WININET_E_DECODING_FAILED},
      {S_OK, 0, 307, WININET_E_DECODING_FAILED},
      {S_OK, 0, 308, WININET_E_DECODING_FAILED},
      {S_OK, 0, 300, WININET_E_DECODING_FAILED},
      {E_HC_NO_NETWORK, 0, 0, E_XAL_NETWORK},
      {E_FAIL, 0, 0, E_XAL_NETWORK},                       // name resolution, refused connection
      {E_FAIL, 0x80190198, 0, WININET_E_TIMEOUT},          // timed out, also when replayed
      {E_ABORT, 0, 0, E_ABORT},
      {E_FAIL, 0x80190190, 200, WININET_E_DECODING_FAILED},  // body broken after the status
      {S_OK, 0, 0, E_XAL_NETWORK},                         // a replayed failure without status
      {S_OK, 0, 403, HTTP_E_STATUS_FORBIDDEN},
      {S_OK, 0, 500, E_XAL_SERVICEOUTAGE},
      {S_OK, 0, 503, E_XAL_SERVICEOUTAGE},
      {S_OK, 0, 404, E_FAIL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcomeOf(c.networkError, c.platformError, c.status), c.expected)
        << std::hex << c.networkError << " " << c.platformError << " " << std::dec << c.status;
}

TEST(IdentityRequestTest, QueryValuesAreDecodedAndFormsEncoded) {
  // "%2B" is a literal plus and a bare "+" a space, so "c%2Bd+e" reads "c+d e". The fragment
  // repeats "code" and must not be taken for the query's value.
  const std::string url = "http://s/done?state=a%20b&code=c%2Bd+e&empty=&flag#code=fragment";
  EXPECT_EQ(xal::detail::queryValue(url, "code"), "c+d e");
  EXPECT_EQ(xal::detail::queryValue(url, "state"), "a b");
  EXPECT_EQ(xal::detail::queryValue(url, "empty"), "");
  // A missing name and an empty value give the same text, so a caller cannot tell them apart.
  EXPECT_EQ(xal::detail::queryValue(url, "missing"), "");
  EXPECT_EQ(xal::detail::queryValue("http://s/done", "code"), "");
  // "&" and "=" inside a value must be escaped, or they would split the pair. A space is written
  // as "%20", not as "+".
  EXPECT_EQ(xal::detail::formBody({{"grant_type", "refresh_token"}, {"refresh_token", "a&b=c d"}}),
            "grant_type=refresh_token&refresh_token=a%26b%3Dc%20d");
}

}  // namespace
