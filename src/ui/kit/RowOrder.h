#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace ui::kit {

// One step that brings a list of rows into another order: take `row` out and put it back so
// that it stands at `position` of the list (counted without it), or at the end when
// `position` is -1. The same rule as a box's reorder of a child.
template <class Row>
struct RowMove {
  Row row;
  int position;
};

// The fewest moves of single rows that turn `current` into `wanted` (both the same rows, each
// once): the rows of a longest run that is already in order stay where they are, every other
// row moves once, right in front of its successor. No move when the order is the same.
template <class Row>
std::vector<RowMove<Row>> rowMoves(const std::vector<Row>& current,
                                   const std::vector<Row>& wanted) {
  const std::size_t n = wanted.size();
  if (current == wanted) return {};
  // Where each wanted row stands now.
  std::vector<std::pair<Row, std::size_t>> at;
  at.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) at.emplace_back(current[i], i);
  std::sort(at.begin(), at.end());
  std::vector<std::size_t> now(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto it = std::lower_bound(at.begin(), at.end(), std::pair<Row, std::size_t>(wanted[i], 0));
    now[i] = it->second;
  }
  // A longest increasing run of `now` (patience sorting): its rows keep their places.
  std::vector<std::size_t> tails;  // index into `wanted` of the smallest end of each length
  std::vector<std::ptrdiff_t> before(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    auto it = std::lower_bound(tails.begin(), tails.end(), now[i],
                               [&](std::size_t t, std::size_t value) { return now[t] < value; });
    if (it != tails.begin()) before[i] = std::ptrdiff_t(*(it - 1));
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> stays(n, false);
  for (std::ptrdiff_t i = tails.empty() ? -1 : std::ptrdiff_t(tails.back()); i >= 0;
       i = before[std::size_t(i)]) {
    stays[std::size_t(i)] = true;
  }
  // From the last row to the first: every row that moves goes right in front of its successor,
  // which by then stands where it belongs relative to the rows after it.
  std::vector<Row> order = current;
  std::vector<RowMove<Row>> moves;
  for (std::size_t k = n; k-- > 0;) {
    if (stays[k]) continue;
    order.erase(std::find(order.begin(), order.end(), wanted[k]));
    int position = -1;
    if (k + 1 < n) {
      position = int(std::find(order.begin(), order.end(), wanted[k + 1]) - order.begin());
      order.insert(order.begin() + position, wanted[k]);
    } else {
      order.push_back(wanted[k]);
    }
    moves.push_back({wanted[k], position});
  }
  return moves;
}

}  // namespace ui::kit
