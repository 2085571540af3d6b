#pragma once
// Without a browser engine there is nothing to capture: a screenshot is a placeholder picture
// drawn from the cached page (its title, address and the start of its text).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk::browser {

struct PlaceholderCanvas {
  static constexpr std::uint32_t kWidth = 1280;
  static constexpr std::uint32_t kHeight = 720;
  std::vector<std::uint8_t> pixels;  // RGBA rows, top to bottom
  std::uint32_t width = kWidth;
  std::uint32_t height = kHeight;
};

using Rgba = std::array<std::uint8_t, 4>;

// Draws `text` with 8-pixel character cells; characters past the right edge are left out.
void draw_placeholder_text(PlaceholderCanvas& canvas, std::uint32_t x, std::uint32_t y,
                           std::string_view text, Rgba colour);

}  // namespace zelk::browser
