/*
 * Shows three stored switches and the live state of the rendering service, in one direction each
 * way: a toggle goes to the state, and changes of the config or the service come back through the
 * follower into one update. That update writes every switch, the tag and the last-done line from
 * current values, then decides what is visible. The first switch governs the rest: while it is
 * off, the other two and the status row are hidden.
 */
#include "ui/shell/PageVideoSettings.h"

#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"
#include "ui/shell/SettingsText.h"

namespace ui::shell {

// Rearranges the finished toggle: its label is taken out of the row and put into a vertical box
// with the explanation, and that box takes the label's place. If the label's parent is not a
// Gtk::Box, the toggle comes back with its title alone. The result is managed, so the container it
// is packed into owns it.
kit::AppToggle* makeSwitch(const Glib::ustring& title, const Glib::ustring& detail) {
  auto* toggle = Gtk::make_managed<kit::AppToggle>(title);
  Gtk::Label& label = toggle->label();
  kit::setType(label, kit::Type::headline);
  // The title and its explanation stack where the label stood, so the whole row still toggles.
  if (auto* row = dynamic_cast<Gtk::Box*>(label.get_parent())) {
    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    stack->set_valign(Gtk::ALIGN_CENTER);
    // Removing the label drops the row's reference to it; this one holds it until the new box has
    // taken its own.
    label.reference();
    row->remove(label);
    stack->pack_start(label, Gtk::PACK_SHRINK);
    label.unreference();
    auto* text = kit::makeLabel(detail, kit::TextTone::secondary);
    kit::setType(*text, kit::Type::footnote);
    text->set_max_width_chars(1);  // wraps at the width it gets
    stack->pack_start(*text, Gtk::PACK_SHRINK);
    row->pack_start(*stack, Gtk::PACK_EXPAND_WIDGET);
    // The box was appended behind what is left in the row; position 0 puts the text first.
    row->reorder_child(*stack, 0);
  }
  return toggle;
}

PageVideoSettings::PageVideoSettings(app::AppState& state, pagevideo::PageVideoService& service)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      state_(state),
      service_(service),
      videos_(makeSwitch("Seitenvideos auf diesem Rechner berechnen",
                         "Bildschirme, die Ihre Seiten als Video wiedergeben, erhalten die Videos "
                         "von diesem Rechner – flüssiger und schärfer als vom QUORVEL-Server. Die "
                         "Berechnung läuft im Hintergrund; die Wiedergabe auf Ihren Displays hat "
                         "Vorrang.")),
      fourK_(makeSwitch("4K-Videos berechnen",
                        "Für 4K-Bildschirme. Ausgeschaltet berechnet dieser Rechner höchstens Full "
                        "HD – das geht etwa dreimal so schnell.")),
      battery_(makeSwitch("Auch im Akkubetrieb berechnen",
                          "Ausgeschaltet pausiert die Berechnung, solange kein Netzteil "
                          "angeschlossen ist.")),
      tag_("Aus", kit::StatusTag::Tone::neutral),
      rebuild_([this] { update(); }) {
  kit::setTone(lastDone_, kit::TextTone::tertiary);
  kit::setType(lastDone_, kit::Type::caption);
  lastDone_.set_no_show_all(true);
  tag_.set_valign(Gtk::ALIGN_CENTER);
  lastDone_.set_valign(Gtk::ALIGN_CENTER);
  statusRow_.pack_start(tag_, Gtk::PACK_SHRINK);
  statusRow_.pack_start(lastDone_, Gtk::PACK_SHRINK);

  // Hidden while page videos are off; their stored values stay.
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(fourK_), static_cast<Gtk::Widget*>(battery_),
                         static_cast<Gtk::Widget*>(&statusRow_)}) {
    // Keeps a show_all on the surrounding page from revealing rows that the update has hidden.
    w->set_no_show_all(true);
  }
  pack_start(*videos_, Gtk::PACK_SHRINK);
  pack_start(*fourK_, Gtk::PACK_SHRINK);
  pack_start(*battery_, Gtk::PACK_SHRINK);
  pack_start(statusRow_, Gtk::PACK_SHRINK);

  videos_->signalToggled().connect([this](bool on) { state_.setRenderVideos(on); });
  fourK_->signalToggled().connect([this](bool on) { state_.setRender4K(on); });
  battery_->signalToggled().connect([this](bool on) { state_.setRenderOnBattery(on); });

  rebuild_.follow(state_.config);
  rebuild_.follow(service_.phase);
  rebuild_.follow(service_.activeCount);
  rebuild_.follow(service_.lastDone);
  // Sets the switches and visibility at once, without waiting for a first change.
  update();
}

void PageVideoSettings::update() {
  const auto& c = state_.config.get();
  // Absent flags: page videos and battery off, 4K on.
  const bool videos = c.renderVideos.value_or(false);
  videos_->setActive(videos);
  fourK_->setActive(c.render4K.value_or(true));
  battery_->setActive(c.renderOnBattery.value_or(false));

  // Worked out even while the row is hidden, so it is current when the row appears.
  auto line = statusLine(service_.phase.get(), service_.activeCount.get());
  tag_.set_text(line.text);
  tag_.setTone(line.tone);
  const auto& done = service_.lastDone.get();
  lastDone_.set_text(done ? lastDoneLine(*done) : "");
  lastDone_.set_visible(done.has_value());

  for (Gtk::Container* w :
       {static_cast<Gtk::Container*>(fourK_), static_cast<Gtk::Container*>(battery_),
        static_cast<Gtk::Container*>(&statusRow_)}) {
    if (videos) {
      w->set_visible(true);
      // The page's show_all skipped these rows with their children, so showing the row alone would
      // leave it empty.
      w->show_all_children();
    } else {
      w->set_visible(false);
    }
  }
  // The last-done label keeps its own visibility.
  lastDone_.set_visible(videos && done.has_value());
}

}  // namespace ui::shell
