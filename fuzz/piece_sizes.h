#pragma once
// Arrival piece sizes for a reader fed as a peer's bytes come: drawn from the input itself,
// so that a find replays. Mostly small pieces (1 to `small`), one in four larger (1 to
// `large`), `count` in all, used in turn.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk::fuzzing {

inline std::vector<std::size_t> piece_sizes_of(std::string_view input, int count,
                                               std::size_t small, std::size_t large) {
  std::uint64_t state = 1469598103934665603ull;
  for (char c : input) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const auto r = static_cast<std::size_t>(state >> 33);
    sizes.push_back(r % 4 == 0 ? 1 + r % large : 1 + r % small);
  }
  return sizes;
}

}  // namespace zelk::fuzzing
