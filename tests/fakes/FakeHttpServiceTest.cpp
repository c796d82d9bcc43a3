#include "tests/fakes/FakeHttpService.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>

namespace fakes {
namespace {

// A route that throws must not take the fake down with it, nor leave its request counted as
// still inside its route.
TEST(FakeHttpServiceTest, ThrowingRouteAnswers500AndTheServiceGoesOn) {
  FakeHttpService service;
  service.route("GET", "/broken", [](const FakeRequest&) -> FakeResponse {
    throw std::runtime_error("no such fixture");
  });
  service.route("GET", "/ok", [](const FakeRequest&) { return FakeResponse::text("fine"); });
  httplib::Client client("127.0.0.1", service.port());
  const auto broken = client.Get("/broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "fake route threw: no such fixture");
  const auto ok = client.Get("/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "fine");
  EXPECT_EQ(service.maxConcurrent(), 1u);
  EXPECT_EQ(service.journal().size(), 2u);
}

}  // namespace
}  // namespace fakes
