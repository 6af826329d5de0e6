// The browser sign-in against the practice server's own sign-in page, in a real web view as
// the desktop's browser: one key on the page's button, and the callback it calls signs the
// program in.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include "app/AppFixture.h"
#include "support/PointerInput.h"
#include "support/Screenshot.h"
#include "support/ViewTheme.h"
#include "ui/shell/BrowserSignIn.h"
#include "ui/shell/LoginForm.h"

// Key symbols only; Xlib's own header is not needed.
#include <X11/keysym.h>

namespace {

using app::AppState;
using Auth = AppState::Auth;
using testsupport::pumpUntil;
using ui::shell::BrowserSignIn;

// A browser window: loads what it is asked to and hands a "quorvel-vt:" address to the
// program, as the desktop does through the scheme's handler.
class StandInBrowser {
 public:
  StandInBrowser() {
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&StandInBrowser::decide), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&StandInBrowser::loadChanged), this);
    window_.set_default_size(800, 600);
    gtk_container_add(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
  }
  ~StandInBrowser() { window_.remove(); }
  StandInBrowser(const StandInBrowser&) = delete;
  StandInBrowser& operator=(const StandInBrowser&) = delete;

  void open(const std::string& uri) {
    opened = uri;
    loaded = false;
    window_.show_all();
    window_.present();
    webkit_web_view_load_uri(view_, uri.c_str());
  }
  void focusPage() { gtk_widget_grab_focus(GTK_WIDGET(view_)); }
  Gtk::Window& window() { return window_; }

  std::string opened;
  std::string handedOver;
  bool loaded = false;

 private:
  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::string(uri).rfind("quorvel-vt:", 0) != 0) return FALSE;
    static_cast<StandInBrowser*>(self)->handedOver = uri;
    webkit_policy_decision_ignore(decision);
    BrowserSignIn::deliver(uri);
    return TRUE;
  }
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<StandInBrowser*>(self)->loaded = true;
  }

  Gtk::Window window_;
  WebKitWebView* view_ = nullptr;
};

class DemoSignInGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
};

TEST_F(DemoSignInGui, TheSignInPageSignsInWithOneKey) {
  server.account().token = "uebung.demo-konto.vistaro";
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedOut);
  StandInBrowser browser;
  Gtk::Window window;
  ui::shell::LoginForm form(s, [&](std::string uri) -> async::Task<std::optional<std::string>> {
    browser.open(uri);
    co_return std::nullopt;
  });
  window.add(form);
  ASSERT_TRUE(testsupport::showAndWait(window));

  form.googleButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return browser.loaded; }));
  EXPECT_EQ(browser.opened.rfind(server.base() + "/login.html?", 0), 0u) << browser.opened;
  ASSERT_TRUE(pumpUntil([&] { return browser.window().has_toplevel_focus(); }));
  browser.focusPage();
  // The page's button has the focus: Return clicks it.
  testsupport::typeKeys({XK_Return});
  ASSERT_TRUE(pumpUntil([&] { return s.session().auth.get() == Auth::signedIn; }))
      << "übergeben: " << browser.handedOver << "; Fehler: " << form.error().value_or("");
  EXPECT_EQ(browser.handedOver.rfind("quorvel-vt://auth?state=", 0), 0u);
  EXPECT_FALSE(form.waiting());
  EXPECT_FALSE(form.error().has_value());
  EXPECT_EQ(s.session().tenant.get()->email, "demo@quorvel.test");
  window.remove();
}

}  // namespace
