#pragma once

#include <optional>

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace ui::kit {

// A section's heading: its title in capitals (the stored title keeps its case), in the
// accent colour, leading in the full width. Main thread only.
class SectionHead : public Gtk::Label {
 public:
  explicit SectionHead(const Glib::ustring& title);
  const Glib::ustring& title() const { return title_; }

  // How the title is shown: upper case as the language writes it ("ß" becomes "SS").
  static Glib::ustring shown(const Glib::ustring& title) { return title.uppercase(); }

 private:
  Glib::ustring title_;
};

// A page's title in the accent colour, with an optional subtitle below it. Main thread only.
class PageTitle : public Gtk::Box {
 public:
  explicit PageTitle(const Glib::ustring& title,
                     const std::optional<Glib::ustring>& subtitle = std::nullopt);

  Gtk::Label& titleLabel() { return title_; }
  // None without a subtitle.
  Gtk::Label* subtitleLabel() { return subtitle_ ? &*subtitle_ : nullptr; }

 private:
  Gtk::Label title_;
  std::optional<Gtk::Label> subtitle_;
};

}  // namespace ui::kit
