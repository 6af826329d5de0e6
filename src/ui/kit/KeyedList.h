#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <gtkmm/box.h>

#include "ui/kit/RowOrder.h"

namespace ui::kit {

// What a list has done to its rows since it was made: rows built, kept rows brought up to date,
// rows moved to another place.
struct ListWork {
  std::size_t made = 0;
  std::size_t refreshed = 0;
  std::size_t moved = 0;
};

// Keeps the rows of a box in step with a list of items that have keys: a row whose key is
// still listed is kept (and refreshed), so its input state and focus survive; rows for new
// keys are made, rows of keys no longer listed are dropped, and the rows follow the list's
// order; only rows out of place are moved, and none when the order stays. The box holds
// only these rows.
//
// With a `Model` (a value with ==: everything a row shows), the items are models and a kept
// row is refreshed only when its model differs from the one it shows; without one, every kept
// row is refreshed on every update. Main thread only.
template <class Key, class Model = void>
class KeyedList {
 public:
  explicit KeyedList(Gtk::Box& box) : box_(box) {}
  KeyedList(const KeyedList&) = delete;
  KeyedList& operator=(const KeyedList&) = delete;
  ~KeyedList() { clear(); }

  // `keyOf(item)` gives an item's key; `make(item)` a new row (std::unique_ptr to a widget)
  // showing the item; `refresh(row, item)` updates a kept row. Of two items with one key the
  // first counts.
  template <class Item, class KeyOf, class Make, class Refresh>
  void update(const std::vector<Item>& items, KeyOf keyOf, Make make, Refresh refresh) {
    static_assert(kCompares == false || std::is_same_v<Item, Model>,
                  "a list with a model takes its models as items");
    std::map<Key, Entry> next;
    std::vector<Gtk::Widget*> wanted;
    std::vector<Gtk::Widget*> made;
    wanted.reserve(items.size());
    for (const Item& item : items) {
      Key key = keyOf(item);
      if (next.count(key)) continue;
      Entry entry;
      if (auto it = rows_.find(key); it != rows_.end()) {
        entry = std::move(it->second);
        rows_.erase(it);
        bool changed = true;
        if constexpr (kCompares) changed = !(entry.shown == item);
        if (changed) {
          refresh(*entry.row, item);
          ++work_.refreshed;
          if constexpr (kCompares) entry.shown = item;
        }
      } else {
        entry.row = make(item);
        if constexpr (kCompares) entry.shown = item;
        box_.pack_start(*entry.row, Gtk::PACK_SHRINK);
        entry.row->show_all();
        made.push_back(entry.row.get());
        ++work_.made;
      }
      wanted.push_back(entry.row.get());
      next.emplace(std::move(key), std::move(entry));
    }
    // The order in the box now: the kept rows as they were, then the new ones.
    std::unordered_set<Gtk::Widget*> kept(wanted.begin(), wanted.end());
    std::vector<Gtk::Widget*> current;
    current.reserve(wanted.size());
    for (Gtk::Widget* row : order_) {
      if (kept.count(row)) current.push_back(row);
    }
    current.insert(current.end(), made.begin(), made.end());
    clear();
    rows_ = std::move(next);
    for (const auto& move : rowMoves(current, wanted)) {
      box_.reorder_child(*move.row, move.position);
      ++work_.moved;
    }
    order_ = std::move(wanted);
  }

  // The row of a key, or none.
  Gtk::Widget* row(const Key& key) const {
    auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second.row.get();
  }
  std::size_t size() const { return rows_.size(); }
  const ListWork& work() const { return work_; }

  // Drops every row.
  void clear() {
    for (auto& [key, entry] : rows_) box_.remove(*entry.row);
    rows_.clear();
    order_.clear();
  }

 private:
  static constexpr bool kCompares = !std::is_void_v<Model>;
  struct Nothing {};
  struct Entry {
    std::unique_ptr<Gtk::Widget> row;
    [[no_unique_address]] std::conditional_t<kCompares, Model, Nothing> shown{};
  };

  Gtk::Box& box_;
  std::map<Key, Entry> rows_;
  std::vector<Gtk::Widget*> order_;  // the rows as they stand in the box
  ListWork work_;
};

}  // namespace ui::kit
