/*
 * Shows the page sequence of one screen as numbered rows with small pictures. The constructor
 * builds all parts, follows the sequences, the sign-in state and the page pictures, draws once
 * from what is there and then starts the load. `refresh` does all later drawing: it chooses
 * between a status text and the list, and takes each picture from the state or asks for it. A
 * picture that arrives changes the followed state and so leads to another refresh. Rows are keyed
 * by position, not by page, so a reordered sequence rewrites the rows in place.
 */
#include "ui/displays/SequenceView.h"

#include <algorithm>
#include <cstring>

#include <gdkmm/general.h>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/ScheduleText.h"
#include "ui/kit/Draw.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::setFont;
using kit::text;
using kit::TextTone;

// ---- PagePreview ----

PagePreview::PagePreview() { set_size_request(kWidth, kHeight); }

void PagePreview::setPicture(pagevideo::PageThumbnails::Picture picture) {
  // Refreshes pass the same picture again and again; an equal one ends here without a new
  // conversion or redraw.
  if (picture == picture_) return;
  picture_ = std::move(picture);
  // Dropped first, so an empty or unusable picture leaves the plain control colour instead of the
  // previous page's image.
  pixbuf_.reset();
  if (picture_ && picture_->width > 0 && picture_->height > 0 &&
      picture_->rgb.size() == std::size_t(picture_->width) * picture_->height * 3) {
    pixbuf_ = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, picture_->width, picture_->height);
    const int stride = pixbuf_->get_rowstride();
    // Copied row by row because the pixbuf may pad its rows to the stride while the source rows
    // are packed. The offsets are widened before multiplying so that they cannot overflow an int.
    for (int y = 0; y < picture_->height; ++y) {
      std::memcpy(pixbuf_->get_pixels() + std::size_t(y) * stride,
                  picture_->rgb.data() + std::size_t(y) * picture_->width * 3,
                  std::size_t(picture_->width) * 3);
    }
  }
  queue_draw();
}

bool PagePreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  kit::roundedRectangle(cr, 0, 0, w, h, 3);
  // Keeps the path for the fill below; the clip stays in force and also rounds the corners of the
  // picture.
  cr->clip_preserve();
  kit::setSource(cr, kit::Theme::control);
  cr->fill();
  if (pixbuf_) {
    const double scale =
        std::max(w / pixbuf_->get_width(), h / pixbuf_->get_height());  // fill, cut the excess
    // The larger scale wins and the overhang is split evenly: a 200 × 200 picture in a 100 × 50
    // area gets scale 0.5 and is moved up by 25, losing 25 at the top and at the bottom. The shift
    // is in widget units, so it has to come before `scale`.
    cr->translate((w - pixbuf_->get_width() * scale) / 2, (h - pixbuf_->get_height() * scale) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
    cr->paint();
  }
  return true;
}

// ---- rows ----

namespace {

// One page of the list. It is built without texts and picture, so `refresh` must run before the
// row is of use.
class PageRow : public Gtk::Box {
 public:
  PageRow() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    content_.set_margin_start(8);
    content_.set_margin_end(8);
    content_.set_margin_top(6);
    content_.set_margin_bottom(6);
    preview_.set_valign(Gtk::ALIGN_CENTER);
    title_ = text("", kit::Type::body, TextTone::primary);
    detail_ = text("", kit::Type::caption, TextTone::tertiary);
    column_.set_valign(Gtk::ALIGN_CENTER);
    column_.pack_start(*title_, Gtk::PACK_SHRINK);
    column_.pack_start(*detail_, Gtk::PACK_SHRINK);
    content_.pack_start(preview_, Gtk::PACK_SHRINK);
    content_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(content_, Gtk::PACK_SHRINK);
    pack_start(line_, Gtk::PACK_SHRINK);
    show_all();
    // Set after `show_all`, so that a later one on a parent does not bring back the line under the
    // last row.
    line_.set_no_show_all(true);
  }
  // `position` counts from 0 and the title from 1. `last` has to be passed in because a row does
  // not know its neighbours; when pages are added, the former last row needs a refresh to get its
  // line back.
  void refresh(std::size_t position, const server::Sequence::Page& page, bool last,
               pagevideo::PageThumbnails::Picture picture) {
    title_->set_text(std::to_string(position + 1) + ". " +
                     (page.name ? shown(*page.name) : std::string("Unbenannte Seite")));
    detail_->set_text(pageDetail(page));
    line_.set_visible(!last);
    preview_.setPicture(std::move(picture));
  }
  PagePreview& preview() { return preview_; }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
  PagePreview preview_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* title_;
  Gtk::Label* detail_;
  kit::Hairline line_;
};

void styleLabel(Gtk::Label& label, kit::Type type, TextTone tone) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Keeps the natural width tiny, so a long text wraps within the width the pane gives it instead
  // of widening the pane.
  label.set_max_width_chars(1);
  setFont(label, type);
  kit::setTone(label, tone);
}

}  // namespace

// ---- SequenceView ----

SequenceView::SequenceView(app::AppState& state, std::string deviceID)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      state_(state),
      deviceID_(std::move(deviceID)),
      rebuild_([this] { refresh(); }) {
  installDisplaysStyle();
  head_.pack_start(*text("Ablauf", kit::Type::footnote, TextTone::secondary), Gtk::PACK_SHRINK);
  head_.pack_end(edit_, Gtk::PACK_SHRINK);
  edit_.signal_clicked().connect([this] { state_.screens().openInAccount(deviceID_); });
  styleLabel(status_, kit::Type::footnote, TextTone::tertiary);
  styleLabel(wall_, kit::Type::caption, TextTone::tertiary);
  list_.get_style_context()->add_class("dsp-box");
  setFont(summary_, kit::Type::caption);
  kit::setTone(summary_, TextTone::tertiary);
  summary_.set_xalign(0);
  pack_start(head_, Gtk::PACK_SHRINK);
  pack_start(status_, Gtk::PACK_SHRINK);
  pack_start(wall_, Gtk::PACK_SHRINK);
  pack_start(list_, Gtk::PACK_SHRINK);
  pack_start(summary_, Gtk::PACK_SHRINK);
  show_all();
  // These four are switched one by one in `refresh`. The flag follows the `show_all` above, which
  // still had to reach the children, and protects their state from any later one.
  for (Gtk::Widget* part :
       std::initializer_list<Gtk::Widget*>{&status_, &wall_, &list_, &summary_}) {
    part->set_no_show_all(true);
  }
  rebuild_.follow(state.session().sequences);
  // Followed because the text shown while there is no sequence depends on the sign-in.
  rebuild_.follow(state.session().auth);
  rebuild_.follow(state.pagePictures);
  rebuild_.onlyWhileShown(*this);
  // Draws at once what the state already holds, before the load has brought anything.
  refresh();
  // The result is not read here: a loaded sequence is seen through the followed `sequences`.
  load_ = async::spawn(state_.session().loadSequence(deviceID_, false));
}

PagePreview* SequenceView::preview(std::size_t position) const {
  // The cast of a null pointer gives null, so a position without a row ends in `nullptr`.
  auto* row = dynamic_cast<PageRow*>(rows_.row(position));
  return row ? &row->preview() : nullptr;
}

void SequenceView::refresh() {
  const auto& sequences = state_.session().sequences.get();
  auto found = sequences.find(deviceID_);
  // No entry means not loaded, which differs from a loaded sequence without pages: that one has an
  // entry and gets its own text further down.
  if (found == sequences.end()) {
    status_.set_text(state_.session().auth.get() == app::AppState::Auth::signedIn
                         ? "Ablauf wird geladen …"
                         : "Melden Sie sich an, um den Ablauf zu sehen.");
    status_.show();
    wall_.hide();
    list_.hide();
    summary_.hide();
    // Drops the rows along with the hidden list, so the next sequence starts from new rows.
    rows_.clear();
    return;
  }
  const auto& sequence = found->second;
  wall_.set_visible(sequence.kind == "group");
  // Set even while the label is hidden, which is harmless; a missing name leaves the quotes empty.
  wall_.set_text("Gehört zur Bildschirmwand „" + shown(sequence.name.value_or("")) +
                 "“ — es läuft der Ablauf der Wand.");
  const bool hasPages = !sequence.pages.empty();
  status_.set_visible(!hasPages);
  status_.set_text(
      "Noch keine Seite im Ablauf. Ohne Auswahl zeigt der Bildschirm die erste Seite des Kontos.");
  list_.set_visible(hasPages);
  summary_.set_visible(hasPages);
  summary_.set_text(sequenceSummary(sequence.pages));

  // The keys are 0, 1, 2 and so on, so the same page can appear twice in a sequence without two
  // rows sharing a key.
  std::vector<std::size_t> positions(sequence.pages.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  const std::string base = state_.serverBase();
  const auto& pictures = state_.pagePictures.get();
  auto picture = [&](std::size_t i) {
    const auto& page = sequence.pages[i];
    // The ratio is part of the key, so one page has separate pictures for screens of different
    // shape.
    auto found = pictures.find(pagevideo::PageThumbnails::key(page.raw, sequence.ratio));
    if (found != pictures.end()) return found->second;
    // Not here yet: asked for, it arrives in `pagePictures`.
    return state_.thumbnails().image(page, base, sequence.ratio);
  };
  // Without pages the subtraction would wrap; the 0 is then unused, as no row is built.
  const std::size_t last = positions.empty() ? 0 : positions.size() - 1;
  rows_.update(
      positions, [](std::size_t i) { return i; },
      [&](std::size_t i) {
        auto row = std::make_unique<PageRow>();
        row->refresh(i, sequence.pages[i], i == last, picture(i));
        return row;
      },
      [&](Gtk::Widget& row, std::size_t i) {
        // The cast holds because the rows come from the factory above. The picture is looked up
        // again here, which is how one that has arrived since reaches an existing row.
        static_cast<PageRow&>(row).refresh(i, sequence.pages[i], i == last, picture(i));
      });
}

}  // namespace ui::displays
