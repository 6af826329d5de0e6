#pragma once

#include <map>
#include <memory>
#include <vector>

#include <gtkmm/box.h>

namespace ui::kit {

// Keeps the rows of a box in step with a list of items that have keys: a row whose key is
// still listed is kept (and refreshed), so its input state and focus survive; rows for new
// keys are made, rows of keys no longer listed are dropped, and the rows follow the list's
// order. Main thread only.
template <class Key>
class KeyedList {
 public:
  explicit KeyedList(Gtk::Box& box) : box_(box) {}
  KeyedList(const KeyedList&) = delete;
  KeyedList& operator=(const KeyedList&) = delete;
  ~KeyedList() { clear(); }

  // `keyOf(item)` gives an item's key; `make(item)` a new row (std::unique_ptr to a widget);
  // `refresh(row, item)` updates a kept row. Of two items with one key the first counts.
  template <class Item, class KeyOf, class Make, class Refresh>
  void update(const std::vector<Item>& items, KeyOf keyOf, Make make, Refresh refresh) {
    std::map<Key, std::unique_ptr<Gtk::Widget>> next;
    std::vector<Gtk::Widget*> order;
    for (const Item& item : items) {
      Key key = keyOf(item);
      if (next.count(key)) continue;
      std::unique_ptr<Gtk::Widget> row;
      if (auto it = rows_.find(key); it != rows_.end()) {
        row = std::move(it->second);
        rows_.erase(it);
        refresh(*row, item);
      } else {
        row = make(item);
        box_.pack_start(*row, Gtk::PACK_SHRINK);
        row->show_all();
      }
      order.push_back(row.get());
      next.emplace(std::move(key), std::move(row));
    }
    clear();
    rows_ = std::move(next);
    for (std::size_t i = 0; i < order.size(); ++i) box_.reorder_child(*order[i], int(i));
  }

  // The row of a key, or none.
  Gtk::Widget* row(const Key& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second.get();
  }
  std::size_t size() const { return rows_.size(); }

  // Drops every row.
  void clear() {
    for (auto& [key, row] : rows_) box_.remove(*row);
    rows_.clear();
  }

 private:
  Gtk::Box& box_;
  std::map<Key, std::unique_ptr<Gtk::Widget>> rows_;
};

}  // namespace ui::kit
