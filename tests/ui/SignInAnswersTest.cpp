// The sign-in form's answers on a real application state against the fake server, without a
// window (so it runs under the sanitizers too): a sign-in runs on in the state after its form
// is gone, its answer reaches no form, and a browser callback of a form that is gone is
// dropped.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "app/AppFixture.h"
#include "ui/shell/BrowserSignIn.h"
#include "ui/shell/LoginForm.h"

namespace {

using app::AppState;
using Auth = AppState::Auth;
using testsupport::runLoopUntil;
using ui::shell::BrowserSignIn;

class SignInAnswersTest : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() {
    // Widgets are made but never shown; GTK still needs the test session's X server.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Gtk::Main::init_gtkmm_internals();
  }
  // A browser that keeps the addresses it was asked to open.
  BrowserSignIn::Opener browser() {
    return [this](std::string uri) -> async::Task<std::optional<std::string>> {
      browsed.push_back(uri);
      co_return std::nullopt;
    };
  }
  // The state that the last opened address carries.
  std::string browsedState() {
    auto at = browsed.back().find("state=");
    auto end = browsed.back().find('&', at);
    return browsed.back().substr(at + 6, end - at - 6);
  }
  std::vector<std::string> browsed;
};

TEST_F(SignInAnswersTest, APasswordSignInEndsInTheStateAfterItsFormIsGone) {
  auto& s = started();
  auto form = std::make_unique<ui::shell::LoginForm>(s);
  form->email().set_text("demo@quorvel.test");
  form->password().set_text("demo");
  form->submit();
  ASSERT_TRUE(form->working());
  form.reset();
  // The answer is handed on in the same step that completes the sign-in.
  ASSERT_TRUE(runLoopUntil([&] { return s.session().auth.get() == Auth::signedIn; }));
  settle();
  EXPECT_EQ(s.session().tenant.get()->email, "demo@quorvel.test");
}

TEST_F(SignInAnswersTest, ABrowserCallbackOfAFormThatIsGoneIsDropped) {
  auto& s = started();
  server.account().token = "kopf.inhalt.signatur";
  auto form = std::make_unique<ui::shell::LoginForm>(s, browser());
  form->googleButton().clicked();
  ASSERT_TRUE(runLoopUntil([&] { return !browsed.empty(); }));
  ASSERT_TRUE(form->waiting());
  auto state = browsedState();
  form.reset();
  server.clearRequests();
  // Its sign-in is no longer pending: the callback is dropped.
  BrowserSignIn::deliver("quorvel-vt://auth?state=" + state + "&token=kopf.inhalt.signatur");
  settle();
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);
  EXPECT_TRUE(server.requestsTo("GET", "/api/auth/me").empty());
}

}  // namespace
