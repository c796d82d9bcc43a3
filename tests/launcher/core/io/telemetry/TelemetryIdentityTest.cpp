#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/src/threading/EventThread.h"
#include "launcher/core/controller/account/AccountData.h"
#include "launcher/core/io/telemetry/IdentityServicesToken.h"
#include "launcher/core/io/telemetry/Telemetry.h"
#include "tests/fakes/FakeTelemetryEvents.h"
#include "tests/launcher/core/controller/xboxlive/IdentityFixture.h"
#include "tests/support/environment/Eventually.h"

namespace {

using io::quillmereservices::PrivacyTagEnterprise;
using io::quillmereservices::Telemetry;
using namespace std::chrono_literals;

// Telemetry over a real user identity, signed in through the sign-in library stand-in and the
// fake game services, whose events endpoint is made to fail. The rig's end scans the log, the
// crash events and the batches the fake received for every secret the fakes minted.
class TelemetryIdentityTest : public IdentityFixture {
 protected:
  TelemetryIdentityTest() {
    EXPECT_TRUE(signInWithWindow("alice"));
    model::accounts::AccountData::WriteAccess access;
    model::accounts::Account account("2535400000000001");
    account.localId = "local-alice";
    access.get().accounts = {{account.localId, account}};
    access.get().activeAccountLocalId = account.localId;
    eventThread->start();
  }
  ~TelemetryIdentityTest() override {
    telemetry.reset();
    eventThread->stop();
    model::accounts::AccountData::WriteAccess access;
    access.get().accounts.clear();
    access.get().activeAccountLocalId.reset();
  }

  fakes::FakeTelemetryEvents events{services.server()};
  std::shared_ptr<EventThread> eventThread = EventThread::create();
  std::shared_ptr<Telemetry> telemetry;
};

TEST_F(TelemetryIdentityTest, BatchesCarryTheIdentitysTokenAndFailuresLeakNothing) {
  Telemetry::Options options;
  options.sendDelay = 200ms;
  telemetry = std::make_shared<Telemetry>(
      netQueue,
      std::make_shared<io::quillmereservices::IdentityServicesToken<controller::UserIdentity>>(
          identity),
      eventThread, services.baseUrl(), options);
  // The accounts controller logs the user in to the game services once signed in.
  const auto token = identity->retrieveToken(false, false);
  ASSERT_TRUE(token.has_value());
  events.script(fakes::FakeResponse::text("{\"error\":\"down\"}", 500));
  telemetry->queueEvent("core_dll_startup_begins", PrivacyTagEnterprise::SupportData, {});
  ASSERT_TRUE(testsupport::eventually([&] { return events.batches().size() == 1; }));
  EXPECT_EQ(events.batches().at(0).header("Authorization"), "Bearer " + token->accessToken);
  EXPECT_TRUE(testsupport::eventually(
      [&] { return logged("Failed to post telemetry events. Service error: 4"); }));

  events.clearScript();
  telemetry->shutdown();
  ASSERT_TRUE(testsupport::eventually([&] { return events.batches().size() == 2; }));
}

}  // namespace
