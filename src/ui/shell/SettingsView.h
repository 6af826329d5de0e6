#pragma once

#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppToggle.h"
#include "ui/kit/Layout.h"
#include "ui/shell/KioskSettings.h"
#include "ui/shell/LoginForm.h"
#include "ui/shell/PageVideoSettings.h"

namespace ui::shell {

// The settings page: one scrolling column, at most 760 wide at the leading edge, of the title
// and six sections (account, general, page videos, 3D models, kiosk mode, setup wizard) and
// the version line. It keeps no settings of its own: each control shows a published field
// and calls the state. The account section shows the account with "Abmelden" while signed in,
// else a hint and the sign-in form. Main thread only.
class SettingsView : public Gtk::ScrolledWindow {
 public:
  static constexpr int kMaxWidth = 760;

  explicit SettingsView(app::AppState& state, BrowserSignIn::Opener open = {});

  // The content of the "3D-Modelle" section: empty here, for the 3D settings card.
  Gtk::Box& modelSlot() { return modelSlot_; }

  // Parts (tests).
  LoginForm* loginForm() { return login_.get(); }
  Gtk::Label& accountName() { return name_; }
  Gtk::Label& accountEmail() { return email_; }
  Gtk::Label& accountHint() { return hint_; }
  kit::AppButton& signOutButton() { return signOut_; }
  kit::AppToggle& autostartSwitch() { return *autostart_; }
  PageVideoSettings& pageVideos() { return *pageVideos_; }
  KioskSettings& kiosk() { return *kiosk_; }
  kit::AppButton& wizardButton() { return wizard_; }
  Gtk::Label& versionLine() { return version_; }

 private:
  Gtk::Box& section(const Glib::ustring& title, Gtk::Widget& content);
  void update();

  app::AppState& state_;
  BrowserSignIn::Opener open_;
  kit::MaxWidthBin bin_{kMaxWidth, Gtk::ALIGN_START};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 24};

  Gtk::Box account_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box accountRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label name_;
  Gtk::Label email_;
  kit::AppButton signOut_;
  Gtk::Label hint_;
  std::unique_ptr<LoginForm> login_;
  std::optional<bool> signedInShown_;
  bool built_ = false;  // the page has been made

  kit::AppToggle* autostart_;
  std::unique_ptr<PageVideoSettings> pageVideos_;
  Gtk::Box modelSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<KioskSettings> kiosk_;
  Gtk::Box wizardRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  kit::AppButton wizard_;
  Gtk::Label version_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
