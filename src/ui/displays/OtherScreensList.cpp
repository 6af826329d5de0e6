#include "ui/displays/OtherScreensList.h"

#include <gtkmm/button.h>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

using kit::FontWeight;
using kit::TextTone;

namespace {

class OtherScreenRow : public Gtk::Button {
 public:
  OtherScreenRow(app::AppState& state, const std::string& id)
      : state_(state), id_(id), tag_("", kit::StatusTag::Tone::neutral) {
    makePlain(*this);
    content_.set_margin_top(6);
    content_.set_margin_bottom(6);
    title_ = text("", FontWeight::semibold, 14, TextTone::primary);
    subtitle_ = text("", FontWeight::regular, 12, TextTone::secondary);
    column_.pack_start(*title_, Gtk::PACK_SHRINK);
    column_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
    column_.set_margin_end(8);
    content_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    tag_.set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(tag_, Gtk::PACK_SHRINK);
    outer_.pack_start(content_, Gtk::PACK_SHRINK);
    outer_.pack_start(line_, Gtk::PACK_SHRINK);
    add(outer_);
    signal_clicked().connect([this] { state_.selectedRemoteID.set(id_); });
  }
  void refresh(const server::RemoteDevice& device) {
    title_->set_text(screenTitle(device));
    kit::setTone(*title_,
                 state_.selectedRemoteID.get() == device.id ? TextTone::accent : TextTone::primary);
    subtitle_->set_text(remoteSubtitle(device, state_.pages.get()));
    tag_.set_text(device.online ? "Online" : "Offline");
    tag_.setTone(device.online ? kit::StatusTag::Tone::online : kit::StatusTag::Tone::neutral);
  }

 private:
  app::AppState& state_;
  std::string id_;
  Gtk::Box outer_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* title_;
  Gtk::Label* subtitle_;
  kit::StatusTag tag_;
  kit::Hairline line_;
};

}  // namespace

OtherScreensList::OtherScreensList(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), state_(state) {
  installDisplaysStyle();
  pack_start(*Gtk::make_managed<kit::SectionHead>("Weitere Bildschirme im Konto"),
             Gtk::PACK_SHRINK);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_max_content_height(kMaxHeight);
  scroller_.add(rowsBox_);
  pack_start(scroller_, Gtk::PACK_SHRINK);
  show_all();
  refresh();
}

void OtherScreensList::refresh() {
  rows_.update(
      state_.otherScreens(), [](const server::RemoteDevice& d) { return d.id; },
      [this](const server::RemoteDevice& d) {
        auto row = std::make_unique<OtherScreenRow>(state_, d.id);
        row->refresh(d);
        return row;
      },
      [](Gtk::Widget& row, const server::RemoteDevice& d) {
        static_cast<OtherScreenRow&>(row).refresh(d);
      });
}

}  // namespace ui::displays
