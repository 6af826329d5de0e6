/*
 * Sets up heading labels whose look comes from style classes; all of them wrap and lead. The
 * section heading hands the label the capitalised text and keeps the original apart in title_.
 */
#include "ui/kit/Headings.h"

namespace ui::kit {

SectionHead::SectionHead(const Glib::ustring& title) : Gtk::Label(shown(title)), title_(title) {
  get_style_context()->add_class("kit-section-head");
  set_xalign(0);
  set_hexpand(true);
  set_line_wrap(true);
}

PageTitle::PageTitle(const Glib::ustring& title, const std::optional<Glib::ustring>& subtitle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2), title_(title) {
  set_halign(Gtk::ALIGN_FILL);
  title_.get_style_context()->add_class("kit-page-title");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  pack_start(title_, Gtk::PACK_SHRINK);
  if (subtitle) {
    // Built inside the member before packing, because the box refers to this very widget
    // afterwards.
    subtitle_.emplace(*subtitle);
    subtitle_->get_style_context()->add_class("kit-page-subtitle");
    subtitle_->set_xalign(0);
    subtitle_->set_line_wrap(true);
    pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
}

}  // namespace ui::kit
