#include "text/listing_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zelk::text {
namespace {

struct Entry {
  std::string name;
  bool is_dir = false;
  int found = 0;  // the order the folder gave
};

// Folders first, then names after lower-casing, ties in the order found: what a stable sort
// by that key gives.
std::vector<int> expected_order(std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower_case_full(a.name) < lower_case_full(b.name);
  });
  std::vector<int> order;
  for (const Entry& e : entries) order.push_back(e.found);
  return order;
}

// Listings of many sizes in shuffled orders, with names that tie once lower-cased, so the
// entries move along cycles of every length.
TEST(SortListing, EveryEntryLandsInItsPlaceAndTiesKeepTheirOrder) {
  std::mt19937 random(71);
  const std::vector<std::string> stems = {
      "a", "A", "b", "\xC3\x84", "\xC3\xA4", "straße", "STRASSE", "Zeta", "zeta", "10", "9", ""};
  for (int size : {0, 1, 2, 3, 7, 50, 500}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Entry> entries;
      for (int i = 0; i < size; ++i) {
        const std::string& stem = stems[random() % stems.size()];
        entries.push_back({stem + std::to_string(random() % 3), random() % 4 == 0, i});
      }
      const std::vector<int> expected = expected_order(entries);
      sort_listing(entries);
      std::vector<int> got;
      for (const Entry& e : entries) got.push_back(e.found);
      ASSERT_EQ(got, expected) << "size " << size << " round " << round;
    }
  }
}

}  // namespace
}  // namespace zelk::text
