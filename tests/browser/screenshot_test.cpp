#include "browser/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include "browser/page_controller.h"
#include "page_server.h"

namespace zelk::browser {
namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

Decoded decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
  return out;
}

// Whether any pixel of the character cell starting at `x`, `y` has `colour`.
bool cell_has(const Decoded& d, std::uint32_t x, std::uint32_t y, Rgba colour) {
  for (std::uint32_t r = 0; r < 7; ++r) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      if (d.at(x + k, y + r) == colour) return true;
    }
  }
  return false;
}

constexpr Rgba kHeaderText{205, 214, 244, 255};
constexpr Rgba kBodyText{166, 173, 200, 255};

TEST(Screenshot, DrawsThePageOnAPlaceholderCanvas) {
  testing::PageServer server;
  BrowserPageController page;
  EXPECT_EQ(page.screenshot().error().display(), "Navigation error: no page loaded");
  server.load(page, "<p>Hi " + std::string(200, 'x') + "</p>");
  auto png = page.screenshot();
  ASSERT_TRUE(png);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png->size(), 8u);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
  Decoded d = decode(*png);
  ASSERT_EQ(d.width, 1280u);
  ASSERT_EQ(d.height, 720u);
  EXPECT_EQ(d.at(1279, 719), (Rgba{30, 30, 46, 255}));
  EXPECT_EQ(d.at(1279, 39), (Rgba{49, 50, 68, 255}));
  // "(no title)": the parenthesis is lit, the space after "(no" is not.
  EXPECT_TRUE(cell_has(d, 12, 10, kHeaderText));
  EXPECT_FALSE(cell_has(d, 12 + 8 * 3, 10, kHeaderText));
  // The body line holds the first 120 bytes of the text: cell 119 is drawn, 120 is not.
  EXPECT_TRUE(cell_has(d, 20 + 8 * 119, 55, kBodyText));
  EXPECT_FALSE(cell_has(d, 20 + 8 * 120, 55, kBodyText));
}

TEST(Screenshot, GlyphsUseTheFontsBitLayout) {
  PlaceholderCanvas canvas;
  canvas.pixels.assign(std::size_t{canvas.width} * canvas.height * 4, 0);
  const Rgba white{255, 255, 255, 255};
  draw_placeholder_text(canvas, 0, 0, "Aé!", white);
  auto lit = [&](std::uint32_t x, std::uint32_t y) {
    return canvas.pixels[(y * canvas.width + x) * 4] == 255;
  };
  // A: row 0 is 0E (three middle columns), row 3 is 1F (all five).
  EXPECT_FALSE(lit(0, 0));
  EXPECT_TRUE(lit(1, 0));
  EXPECT_TRUE(lit(3, 0));
  EXPECT_FALSE(lit(4, 0));
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_TRUE(lit(k, 3));
  // é is a blank cell; ! sits in the third cell.
  for (std::uint32_t x = 8; x < 16; ++x) {
    for (std::uint32_t y = 0; y < 7; ++y) EXPECT_FALSE(lit(x, y));
  }
  EXPECT_TRUE(lit(16 + 2, 0));
  // Too low to fit, or past the right edge: nothing is drawn.
  PlaceholderCanvas low = canvas;
  draw_placeholder_text(low, 0, 710, "A", white);
  draw_placeholder_text(low, 1275, 0, "A", white);
  EXPECT_EQ(low.pixels, canvas.pixels);
}

}  // namespace
}  // namespace zelk::browser
