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
  struct Keyed {
    std::string key;
    Entry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    std::string key = lower_case_full(entry.name);
    keyed.push_back({std::move(key), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace zelk::text
