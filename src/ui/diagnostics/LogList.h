#pragma once

#include <vector>

#include <gtkmm/box.h>

#include "core/Log.h"

namespace ui::diagnostics {

// The event log's entries as given (newest first), each with its time and its text coloured by
// level, on an inset panel; "Keine Einträge vorhanden." without any. Main thread only.
class LogList : public Gtk::Box {
 public:
  explicit LogList(const std::vector<core::Log::Entry>& entries);
  std::size_t rows() const { return rows_; }

 private:
  std::size_t rows_ = 0;
};

}  // namespace ui::diagnostics
