#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "async/Published.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Hairline.h"
#include "ui/shell/StepIndicator.h"

namespace ui::shell {

class BulkCreation;

// The first-run assistant in the management window: a 250 px column with the logo, the
// product line and the step indicator; a hairline; the step's content in a scrolling column
// above a 60 px footer with "Zurück" and "Weiter" (or the finish buttons on the last step).
// It keeps no step of its own: the step is `AppState::wizardStep`, which outlives the view, and
// each step's content is made afresh when it changes. Shown, it moves a signed-in session past
// the sign-in; a sign-in on the first step moves on by itself. Main thread only.
class SetupWizard : public Gtk::Box {
 public:
  static constexpr int kSidebarWidth = 250;
  static constexpr int kFooterHeight = 60;

  SetupWizard(app::AppState& state, std::vector<std::string> titles);
  ~SetupWizard() override;

  // "Zurück" and "Weiter".
  void back();
  void next();

  // Parts (tests).
  Gtk::Widget& sidebar() { return sidebar_; }
  StepIndicator& indicator() { return indicator_; }
  Gtk::Widget* content() { return step_.get(); }
  Gtk::Box& footer() { return footer_; }
  kit::AppButton* backButton() { return back_.get(); }
  kit::AppButton* nextButton() { return next_.get(); }
  Gtk::Widget* finishButtons() { return finish_.get(); }
  // The step whose content is shown (none before the first build).
  std::optional<int> shownStep() const { return shownStep_; }

 protected:
  void on_map() override;

 private:
  void rebuild();
  void buildStep(int step);
  void buildFooter(int step);
  void syncWithAuth();
  bool finishStep(int step) const;

  app::AppState& state_;
  std::vector<std::string> titles_;
  // The creation of screens for every free display runs on when its step is left.
  std::shared_ptr<BulkCreation> bulk_;

  Gtk::Box sidebar_{Gtk::ORIENTATION_VERTICAL, 0};
  StepIndicator indicator_;
  kit::Hairline divider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 20};
  Gtk::Box footer_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::unique_ptr<Gtk::Widget> step_;
  std::unique_ptr<kit::AppButton> back_;
  std::unique_ptr<kit::AppButton> next_;
  std::unique_ptr<Gtk::Widget> finish_;

  std::optional<int> shownStep_;
  app::AppState::Auth lastAuth_;
  bool footerStale_ = false;
  std::vector<async::Subscription> subscriptions_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
