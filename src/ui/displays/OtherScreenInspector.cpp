/*
 * Builds the whole widget tree once and afterwards only writes values into it. `refresh` fills the
 * head, the facts and the preparation card from the device passed in; nothing here follows the
 * state, so the owner has to call it after a change. The sequence view gets just the device ID and
 * keeps itself current. The ID is fixed at construction and `refresh` does not compare it, so a
 * different screen needs a new inspector.
 */
#include "ui/displays/OtherScreenInspector.h"

#include "app/ContainerChildren.h"
#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/kit/Images.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::Lines;
using kit::text;
using kit::TextTone;

OtherScreenInspector::OtherScreenInspector(app::AppState& state, const server::RemoteDevice& device)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      id_(device.id),
      tag_("", kit::StatusTag::Tone::neutral),
      sequence_(state, device.id) {
  installDisplaysStyle();
  set_border_width(24);
  title_ = text("", kit::Type::title2, TextTone::primary, Lines::wrap);
  code_ = text("", kit::Type::caption, TextTone::tertiary);
  header_.pack_start(*title_, Gtk::PACK_SHRINK);
  tagRow_.pack_start(tag_, Gtk::PACK_SHRINK);
  tagRow_.pack_start(*code_, Gtk::PACK_SHRINK);
  header_.pack_start(tagRow_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  facts_.pack_start(kind_, Gtk::PACK_SHRINK);
  facts_.pack_start(orientation_, Gtk::PACK_SHRINK);
  facts_.pack_start(videos_, Gtk::PACK_SHRINK);
  pack_start(facts_, Gtk::PACK_SHRINK);

  card_.get_style_context()->add_class("dsp-card");
  cardIcon_.set_valign(Gtk::ALIGN_START);
  auto* cardColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  cardTitle_ = text("", kit::Type::bodyMedium, TextTone::primary);
  cardText_ = text("", kit::Type::caption, TextTone::secondary, Lines::wrap);
  cardColumn->pack_start(*cardTitle_, Gtk::PACK_SHRINK);
  cardColumn->pack_start(*cardText_, Gtk::PACK_SHRINK);
  card_.pack_start(cardIcon_, Gtk::PACK_SHRINK);
  card_.pack_start(*cardColumn, Gtk::PACK_EXPAND_WIDGET);
  pack_start(card_, Gtk::PACK_SHRINK);
  pack_start(sequence_, Gtk::PACK_SHRINK);
  show_all();
  // Set only after `show_all`, which would otherwise skip the card and leave its children hidden
  // even once the card is made visible. From here on, a `show_all` on a parent cannot reveal a
  // card that `refresh` has hidden.
  card_.set_no_show_all(true);
  // Comes last because it writes through the label pointers set above and decides whether the card
  // just shown stays visible.
  refresh(device);
}

void OtherScreenInspector::refresh(const server::RemoteDevice& device) {
  title_->set_text(screenTitle(device));
  tag_.set_text(device.online ? "Online" : "Offline");
  tag_.setTone(device.online ? kit::StatusTag::Tone::online : kit::StatusTag::Tone::neutral);
  code_->set_text("Code " + shown(device.device_code));
  kind_.setValue(server::RemoteDevice::kindLabel(device.user_agent));
  orientation_.setValue(device.orientation == "portrait" ? "Hochformat" : "Querformat");
  // This fact comes from the app's configuration, not from the device, so a changed setting
  // appears here with the next refresh.
  videos_.setValue(pageVideosFact(state_.config.get()));
  card_.set_visible(device.prerender.has_value());
  if (const auto& p = device.prerender) {
    // 3 of 5 counts as preparing and 5 of 5 as ready; 0 of 0 is ready too.
    const bool preparing = p->ready < p->total;
    // The icon is made anew each time, so the old one has to go first or the icons would pile up
    // in the box.
    app::destroyChildren(cardIcon_);
    auto* icon = kit::makeIcon(preparing ? kit::Icon::circlingArrows : kit::Icon::statusOk, 16,
                               preparing ? "Wird vorbereitet" : "Bereit");
    icon->get_style_context()->add_class(preparing ? "kit-text-secondary" : "kit-text-accent");
    cardIcon_.pack_start(*icon, Gtk::PACK_SHRINK);
    // The new icon was not there for the constructor's `show_all` and would stay hidden without
    // this.
    cardIcon_.show_all();
    cardTitle_->set_text(preparing ? "Wird vorbereitet" : "Bereit");
    cardText_->set_text(shown(server::RemoteDevice::Prerender::statusText(*p)));
  }
}

}  // namespace ui::displays
