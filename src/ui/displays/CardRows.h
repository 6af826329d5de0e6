#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>

#include "ui/displays/InspectorCard.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// A column of card rows: a fact row (label and value) for a fact, a wrapped text for a text
// alone. A row stays while a row of its kind and label is listed; only a changed value is set
// again, so the rows keep their place, selection and size across refreshes. Main thread only.
class CardRows : public Gtk::Box {
 public:
  CardRows();

  void update(const std::vector<CardRow>& rows);

  // The row of a label (a text alone has the empty label), or none.
  Gtk::Widget* row(RowKind kind, const std::string& label) const {
    return rows_.row({kind, label});
  }
  std::size_t size() const { return rows_.size(); }
  const kit::ListWork& work() const { return rows_.work(); }

 private:
  kit::KeyedList<std::pair<RowKind, std::string>, CardRow> rows_{*this};
};

}  // namespace ui::displays
