// Sign-in, the session check at start and the account data against the fake server.

#include "app/AppFixture.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using Auth = app::AppState::Auth;
using testsupport::AppFixture;

class Session : public AppFixture {};

TEST_F(Session, AFirstStartHasTheDefaultsAndEndsSignedOut) {
  auto& s = make();
  EXPECT_EQ(s.config.get(), core::AppConfig{});
  EXPECT_EQ(s.auth.get(), Auth::unknown);
  EXPECT_EQ(s.serverBase(), server.base());
  s.start();
  settle();
  EXPECT_EQ(s.auth.get(), Auth::signedOut);
  EXPECT_TRUE(s.players().windows().empty());
  EXPECT_EQ(logged("Anwendung gestartet · Version 1.2.3 · Server " + server.base()), 1);
}

}  // namespace
