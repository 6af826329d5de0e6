#include "ui/models3d/ModelSettings.h"

#include <pangomm/attributes.h>

#include "app/AppState.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Theme.h"

namespace ui::models3d {
namespace {

using kit::FontWeight;
using kit::Theme;

// The switch's label: the title (medium 15) and below it the explanation (regular 13, in the
// secondary text colour), wrapped onto as many lines as it needs.
void labelSwitch(Gtk::Label& label) {
  const Glib::ustring title = kModelSwitchTitle;
  const Glib::ustring text = title + "\n" + kModelSwitchExplanation;
  label.set_text(text);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_xalign(0);
  const auto titleEnd = static_cast<unsigned>(title.bytes());
  const auto end = static_cast<unsigned>(text.bytes());
  Pango::AttrList attributes;
  auto span = [&attributes](Pango::Attribute attribute, unsigned from, unsigned to) {
    attribute.set_start_index(from);
    attribute.set_end_index(to);
    attributes.insert(attribute);
  };
  span(Pango::Attribute::create_attr_font_desc(Theme::font(FontWeight::medium, 15)), 0, titleEnd);
  span(Pango::Attribute::create_attr_font_desc(Theme::font(FontWeight::regular, 13)), titleEnd,
       end);
  const kit::Colour secondary = Theme::textSecondary;
  auto channel = [](double v) { return static_cast<guint16>(v * 65535 + 0.5); };
  span(Pango::Attribute::create_attr_foreground(channel(secondary.red), channel(secondary.green),
                                                channel(secondary.blue)),
       titleEnd, end);
  span(Pango::Attribute::create_attr_foreground_alpha(channel(secondary.alpha)), titleEnd, end);
  label.set_attributes(attributes);
}

}  // namespace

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
  labelSwitch(toggle_.label());
  toggle_.signalToggled().connect([this](bool value) {
    if (choose_) choose_(value);
    // The switch shows what the configuration holds, not what was clicked.
    redraw();
  });

  Pango::AttrList small;
  auto smallFont = Pango::Attribute::create_attr_font_desc(Theme::font(FontWeight::regular, 12));
  small.insert(smallFont);
  lastResult_.set_attributes(small);
  kit::setTone(lastResult_, kit::TextTone::tertiary);
  lastResult_.set_xalign(0);
  lastResult_.set_no_show_all(true);
  tag_.set_valign(Gtk::ALIGN_CENTER);
  lastResult_.set_valign(Gtk::ALIGN_CENTER);
  statusRow_.pack_start(tag_, Gtk::PACK_SHRINK);
  statusRow_.pack_start(lastResult_, Gtk::PACK_SHRINK);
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
  redraw();
}

void ModelSettings::redraw() {
  shown_ = modelCard({config_->renderModels, service_.capable.get(), service_.phase.get(),
                      service_.lastDone.get()});
  toggle_.setActive(shown_.switchOn);
  toggle_.set_sensitive(shown_.switchReacts);
  if (tag_.get_text() != shown_.tagText) tag_.set_text(shown_.tagText);
  if (tag_.tone() != shown_.tagTone) tag_.setTone(shown_.tagTone);
  lastResult_.set_text(shown_.lastResult.value_or(""));
  lastResult_.set_visible(shown_.lastResult.has_value());
  statusRow_.set_visible(shown_.statusShown);
}

}  // namespace ui::models3d
