/*
 * Draws a vertical list of numbered steps and restyles it when the current step moves. The
 * constructor builds a row for each title and ends with setStep(0). From then on setStep asks
 * rowState and rowStyle for each row's look and hands it to the number box and the title. The box
 * stores that style and paints from it in on_draw, so a new style appears with the next redraw.
 */
#include "ui/shell/StepIndicator.h"

#include <pangomm/layout.h>

#include "ui/kit/Draw.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"

namespace ui::shell {

StepNumber::StepNumber(int number) : number_(std::to_string(number)) {
  set_size_request(kSize, kSize);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

void StepNumber::setStyle(const wizard::RowStyle& style) {
  // setStep passes a style to every row, so this check limits redraws to boxes whose look changes.
  if (style == style_) return;
  style_ = style;
  queue_draw();
}

bool StepNumber::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = kSize;
  kit::roundedRectangle(cr, 0, 0, size, size, 4);
  kit::setSource(cr, style_.fill);
  // Filling also clears the path, so the stroke below follows only the second rectangle.
  cr->fill();
  // The outline lies inside the box: its 1 px stroke runs half a pixel in from the edge.
  kit::roundedRectangle(cr, 0.5, 0.5, size - 1, size - 1, 3.5);
  kit::setSource(cr, style_.outline);
  cr->set_line_width(1);
  cr->stroke();

  auto layout = create_pango_layout(number_);
  layout->set_font_description(kit::font(kit::Type::footnoteBold));
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  kit::setSource(cr, style_.number);
  // `size` is a double, so halves survive: text 7 wide and 16 high starts at (7.5, 3).
  cr->move_to((size - width) / 2, (size - height) / 2);
  layout->show_in_cairo_context(cr);
  return true;
}

StepIndicator::StepIndicator(const std::vector<std::string>& titles)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  for (std::size_t i = 0; i < titles.size(); ++i) {
    Row row;
    row.box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row.box->set_size_request(-1, kRowHeight);
    row.number = Gtk::make_managed<StepNumber>(int(i) + 1);
    row.title = kit::text(titles[i], kit::Type::body, kit::TextTone::secondary);
    row.title->set_valign(Gtk::ALIGN_CENTER);
    row.box->pack_start(*row.number, Gtk::PACK_SHRINK);
    row.box->pack_start(*row.title, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*row.box, Gtk::PACK_SHRINK);
    // The row holds plain pointers; the managed widgets belong to the boxes they are packed into.
    rows_.push_back(row);
  }
  setStep(0);
}

void StepIndicator::setStep(int step) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto style = wizard::rowStyle(wizard::rowState(int(i), step));
    rows_[i].number->setStyle(style);
    // Two fonts cover the weights: anything but regular, such as the current row's semibold, takes
    // bodyMedium.
    kit::setFont(*rows_[i].title, style.titleWeight == kit::FontWeight::regular
                                      ? kit::Type::body
                                      : kit::Type::bodyMedium);
    kit::setTone(*rows_[i].title, style.title == kit::Theme::text ? kit::TextTone::primary
                                                                  : kit::TextTone::secondary);
  }
}

}  // namespace ui::shell
