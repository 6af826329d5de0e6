/*
 * Three widgets that adapt to the width they are offered, using GTK's two passes: size requests
 * first, then on_size_allocate with the real width. One caps its child's width and places it in
 * the remainder, one scales its text down before cutting it, and one shows the first of several
 * alternatives that fits. Each must measure by the same rule it allocates by, or the requested
 * height would not match what is shown.
 */
#include "ui/kit/Layout.h"

#include <algorithm>
#include <cmath>

#include <pangomm/attributes.h>
#include <pangomm/layout.h>

namespace ui::kit {

// ---- MaxWidthBin ----

MaxWidthBin::MaxWidthBin(int maxWidth, Gtk::Align align) : maxWidth_(maxWidth), align_(align) {
  // Nothing is drawn on a window of its own, so the parent's is used.
  set_has_window(false);
  set_hexpand(true);
}

Gtk::SizeRequestMode MaxWidthBin::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void MaxWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
    // With a limit of 600, a child asking for 50 to 900 is reported as 50 to 600.
    minimum = std::min(minimum, maxWidth_);
    natural = std::min(natural, maxWidth_);
  }
}

void MaxWidthBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  // No width is known here, so the height is taken at the widest the child can get.
  get_preferred_height_for_width_vfunc(maxWidth_, minimum, natural);
}

void MaxWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                       int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    // The same cap as in on_size_allocate, so wrapped text gets the height it needs at its real
    // width.
    child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
  }
}

void MaxWidthBin::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void MaxWidthBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  Gtk::Allocation inner = allocation;
  inner.set_width(std::min(allocation.get_width(), maxWidth_));
  // Given 1000 with a limit of 600, centring shifts the child by 200 and end alignment by 400;
  // other alignments leave it at the start.
  if (align_ == Gtk::ALIGN_CENTER) {
    inner.set_x(allocation.get_x() + (allocation.get_width() - inner.get_width()) / 2);
  } else if (align_ == Gtk::ALIGN_END) {
    inner.set_x(allocation.get_x() + allocation.get_width() - inner.get_width());
  }
  child->size_allocate(inner);
}

// ---- ShrinkLabel ----

ShrinkLabel::ShrinkLabel(const Glib::ustring& text, double minScale)
    : Gtk::Label(text), minScale_(minScale) {
  set_single_line_mode(true);
  set_ellipsize(Pango::ELLIPSIZE_END);
}

// Natural 200 in 150 gives 0.75. In 80 the ratio is 0.4, so a minScale of 0.6 wins and the
// ellipsis takes the rest. The first test also keeps a zero width out of the division.
double ShrinkLabel::scaleFor(int natural, int available, double minScale) {
  if (natural <= 0 || available >= natural) return 1;
  return std::max(minScale, double(available) / natural);
}

int ShrinkLabel::fullWidth() const {
  // A fresh layout of the plain text lacks the label's scale attribute, so the result does not
  // depend on the current scale. The cast is needed because creating a layout is a non-const call.
  auto layout = const_cast<ShrinkLabel*>(this)->create_pango_layout(get_text());
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  return width + get_margin_start() + get_margin_end();
}

void ShrinkLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  // Asks for its full width whatever scale it is drawn at now; below that it shrinks, then
  // it is cut (the label's own minimum).
  natural = std::max(natural, fullWidth());
}

void ShrinkLabel::on_size_allocate(Gtk::Allocation& allocation) {
  // Rounded to hundredths, so the scale settles after one turn.
  double wanted = std::round(scaleFor(fullWidth(), allocation.get_width(), minScale_) * 100) / 100;
  // Setting attributes queues another resize, so doing it on every allocation would never settle.
  // Exact comparison works because stored and wanted values are rounded alike.
  if (wanted != scale_) applyScale(wanted);
  Gtk::Label::on_size_allocate(allocation);
}

void ShrinkLabel::applyScale(double scale) {
  scale_ = scale;
  Pango::AttrList attributes;
  if (scale < 1) {
    auto attribute = Pango::Attribute::create_attr_scale(scale);
    attributes.insert(attribute);
  }
  // At full scale the list is empty, and setting it removes the earlier scale.
  set_attributes(attributes);
}

// ---- FirstFit ----

FirstFit::FirstFit() { set_has_window(false); }

FirstFit::~FirstFit() {
  // Walks a copy because remove() leads to on_remove, which erases from children_.
  for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_)) remove(*child);
}

void FirstFit::on_add(Gtk::Widget* child) {
  // The order of adding is the order of preference in choose().
  children_.push_back(child);
  child->set_parent(*this);
  queue_resize();
}

void FirstFit::on_remove(Gtk::Widget* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // Cleared so that shown_ cannot point to a widget that has left.
  if (shown_ == child) shown_ = nullptr;
  children_.erase(it);
  // Comes after the list is updated and is the last use of the child, as unparenting may drop its
  // final reference.
  child->unparent();
  queue_resize();
}

void FirstFit::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A copy: the callback may remove the child.
  for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_)) callback(child->gobj(), data);
}

GType FirstFit::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode FirstFit::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// Returns the first visible child whose natural width fits, else the last visible one, or null
// when none is visible. With natural widths 300, 200 and 120, a width of 250 picks the second and
// a width of 100 the third.
Gtk::Widget* FirstFit::choose(int width) const {
  Gtk::Widget* last = nullptr;
  for (Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int minimum = 0;
    int natural = 0;
    child->get_preferred_width(minimum, natural);
    if (natural <= width) return child;
    last = child;
  }
  return last;
}

void FirstFit::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  bool first = true;
  for (Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int m = 0;
    int n = 0;
    child->get_preferred_width(m, n);
    // The minimum is the smallest of all visible children, so the container can shrink until the
    // narrowest alternative is used; the natural width is the first's, so the preferred one is
    // asked for.
    minimum = first ? m : std::min(minimum, m);
    if (first) natural = n;
    first = false;
  }
}

void FirstFit::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int m = 0;
  int n = 0;
  get_preferred_width_vfunc(m, n);
  // At that natural width choose() settles on the first visible child.
  get_preferred_height_for_width_vfunc(n, minimum, natural);
}

void FirstFit::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  // Chooses as on_size_allocate does, so the height belongs to the child that will be shown at
  // this width.
  if (Gtk::Widget* child = choose(width)) {
    child->get_preferred_height_for_width(width, minimum, natural);
  }
}

void FirstFit::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void FirstFit::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  shown_ = choose(allocation.get_width());
  // Child visibility is separate from get_visible(), so an alternative hidden here is still
  // measured and can return when the width changes.
  for (Gtk::Widget* child : children_) child->set_child_visible(child == shown_);
  if (shown_) shown_->size_allocate(allocation);
}

}  // namespace ui::kit
