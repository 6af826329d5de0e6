/*
 * Draws the settings card and keeps it in step with the configuration and with the worker's phase,
 * last result and capability. A change of any of them, like a click on the switch, ends in
 * redraw(), which has modelCard() compute a fresh ModelCard and copies it into the widgets. A
 * click goes out through choose_ and comes back only as what the configuration then holds, so the
 * widgets are not a source of truth.
 */
#include "ui/models3d/ModelSettings.h"

#include "app/AppState.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"

namespace ui::models3d {

ModelSettings::ModelSettings(app::AppState& state)
    : ModelSettings(state.config, state.models(),
                    [&state](bool value) { state.setRenderModels(value); }) {}

ModelSettings::ModelSettings(async::Published<core::AppConfig>& config,
                             ::models3d::ModelService& service, std::function<void(bool)> choose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      config_(config),
      service_(service),
      choose_(std::move(choose)),
      toggle_(kModelSwitchTitle) {
  // The title and below it the explanation in the secondary text colour.
  kit::setTitledText(toggle_.label(), kModelSwitchTitle, kit::Type::headline,
                     kModelSwitchExplanation, kit::Type::footnote, kit::TextTone::secondary);
  toggle_.signalToggled().connect([this](bool value) {
    if (choose_) choose_(value);
    // The switch shows what the configuration holds, not what was clicked.
    redraw();
  });

  kit::setFont(lastResult_, kit::Type::caption);
  kit::setTone(lastResult_, kit::TextTone::tertiary);
  lastResult_.set_xalign(0);
  lastResult_.set_no_show_all(true);
  tag_.set_valign(Gtk::ALIGN_CENTER);
  lastResult_.set_valign(Gtk::ALIGN_CENTER);
  statusRow_.pack_start(tag_, Gtk::PACK_SHRINK);
  statusRow_.pack_start(lastResult_, Gtk::PACK_SHRINK);
  // A show_all() on a parent skips widgets with this flag, which leaves the visibility of the row
  // and of lastResult_ to redraw(). As it also skips the row's children, tag_ is shown by hand.
  statusRow_.set_no_show_all(true);
  tag_.show();

  pack_start(toggle_, Gtk::PACK_SHRINK);
  pack_start(statusRow_, Gtk::PACK_SHRINK);
  set_halign(Gtk::ALIGN_FILL);

  // Each subscriber is this card: a change of any of them redraws it, and the subscriptions
  // end with it.
  configChanged_ = config_.subscribe([this](const core::AppConfig&) { redraw(); });
  phaseChanged_ = service_.phase.subscribe([this](const Phase&) { redraw(); });
  doneChanged_ = service_.lastDone.subscribe([this](const std::optional<Done>&) { redraw(); });
  capableChanged_ = service_.capable.subscribe([this](const std::optional<bool>&) { redraw(); });
  // The first drawing does not wait for a change to be announced.
  redraw();
}

void ModelSettings::redraw() {
  shown_ = modelCard({config_->renderModels, service_.capable.get(), service_.phase.get(),
                      service_.lastDone.get()});
  toggle_.setActive(shown_.switchOn);
  toggle_.set_sensitive(shown_.switchReacts);
  if (tag_.get_text() != shown_.tagText) tag_.set_text(shown_.tagText);
  if (tag_.tone() != shown_.tagTone) tag_.setTone(shown_.tagTone);
  // Without a result the label is emptied as well as hidden, so no earlier text stays in it.
  lastResult_.set_text(shown_.lastResult.value_or(""));
  lastResult_.set_visible(shown_.lastResult.has_value());
  statusRow_.set_visible(shown_.statusShown);
}

}  // namespace ui::models3d
