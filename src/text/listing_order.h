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
  // The keys are sorted beside the entries' places, and each entry is moved once, into its
  // own place: entries are large, and a listing can hold a hundred thousand of them.
  struct Keyed {
    std::string key;
    std::size_t index;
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
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

}  // namespace zelk::text
