#pragma once
// The order of a folder listing: folders first, then by name after full Unicode
// lower-casing, compared byte by byte (a proper prefix first); entries equal by that key keep
// the order they were found in. Any entry type with `name` and `is_dir` members.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "text/lower_case.h"

namespace zelk::text {

template <typename Entry>
void sort_listing(std::vector<Entry>& entries) {
  // The keys are sorted beside the entries' places, and the entries then move in place along
  // the cycles of the new order: entries are large, and a listing can hold a hundred
  // thousand of them.
  struct Keyed {
    std::string key;
    std::size_t index;  // where the entry that belongs here is now
    bool is_dir;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.push_back({lower_case_full(entries[i].name), i, entries[i].is_dir});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (const int order = a.key.compare(b.key)) return order < 0;
    return a.index < b.index;
  });
  for (std::size_t start = 0; start < entries.size(); ++start) {
    if (keyed[start].index == start) continue;
    Entry held = std::move(entries[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = keyed[at].index;
      keyed[at].index = at;  // placed
      if (from == start) {
        entries[at] = std::move(held);
        break;
      }
      entries[at] = std::move(entries[from]);
      at = from;
    }
  }
}

}  // namespace zelk::text
