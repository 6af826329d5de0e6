#pragma once

#include <vector>

#include <glibmm/ustring.h>
#include <gtkmm/bin.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>

namespace ui::kit {

// Holds one child and never gives it more than `maxWidth`; the rest of the width stays empty
// on both sides (centred) or at the end (start). Main thread only.
class MaxWidthBin : public Gtk::Bin {
 public:
  explicit MaxWidthBin(int maxWidth, Gtk::Align align = Gtk::ALIGN_CENTER);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
  Gtk::Align align_;
};

// A one-line label that, where its text does not fit, is drawn smaller down to `minScale` of
// its size before it is cut with an ellipsis. Main thread only.
class ShrinkLabel : public Gtk::Label {
 public:
  explicit ShrinkLabel(const Glib::ustring& text, double minScale = 0.85);

  // The scale the text is drawn at now (1 when it fits).
  double scale() const { return scale_; }
  // The scale for a text of `natural` width in `available` width.
  static double scaleFor(int natural, int available, double minScale);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int fullWidth() const;
  void applyScale(double scale);

  double minScale_;
  double scale_ = 1;
};

// Shows the first of its children whose natural width fits the width it gets, else the last:
// a full row and its compact forms, widest first. Add the candidates in that order. Main thread
// only.
class FirstFit : public Gtk::Container {
 public:
  FirstFit();
  ~FirstFit() override;

  // The candidate shown now, or none before the first allocation.
  Gtk::Widget* shown() const { return shown_; }

 protected:
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Widget* choose(int width) const;

  std::vector<Gtk::Widget*> children_;
  Gtk::Widget* shown_ = nullptr;
};

}  // namespace ui::kit
