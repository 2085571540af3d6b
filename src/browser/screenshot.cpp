/*
 * Paints a picture of the current page into an RGBA buffer and encodes it as PNG. The screenshot
 * method lays down the background, the header band over it and the text last, since each step
 * overwrites the pixels below it. Text goes through draw_placeholder_text, which places fixed-size
 * bitmap glyphs and does no wrapping, so long lines are cut.
 */
#include "browser/screenshot.h"

#include <png.h>

#include <string>

#include "browser/page_controller.h"
#include "browser/page_state.h"
#include "browser/placeholder_font.h"
#include "text/utf8.h"

namespace zelk::browser {
namespace {

constexpr Rgba kBackground{30, 30, 46, 255};
constexpr Rgba kHeaderBand{49, 50, 68, 255};
constexpr Rgba kHeaderText{205, 214, 244, 255};
constexpr Rgba kBodyText{166, 173, 200, 255};
constexpr std::uint32_t kHeaderRows = 40;

// Fills rows from `from` up to but not including `to`.
void fill_rows(PlaceholderCanvas& canvas, std::uint32_t from, std::uint32_t to, Rgba colour) {
  for (std::size_t i = std::size_t{from} * canvas.width; i < std::size_t{to} * canvas.width; ++i) {
    std::copy(colour.begin(), colour.end(), canvas.pixels.begin() + static_cast<long>(i * 4));
  }
}

BridgeResult<std::vector<std::uint8_t>> encode_png(const PlaceholderCanvas& canvas) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = canvas.width;
  image.height = canvas.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The null buffer makes libpng only report the size needed; the second call writes into a buffer
  // of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, canvas.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return internal_error("PNG encode failed: " + message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, canvas.pixels.data(), 0,
                                 nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return internal_error("PNG encode failed: " + message);
  }
  // The second call sets size to the bytes actually written.
  bytes.resize(size);
  return bytes;
}

}  // namespace

void draw_placeholder_text(PlaceholderCanvas& canvas, std::uint32_t x, std::uint32_t y,
                           std::string_view text, Rgba colour) {
  // A line needs 14 rows below y or none of it is drawn: on a canvas 720 high, y may be at most
  // 706.
  if (text.empty() || y + 14 > canvas.height) return;
  std::uint32_t i = 0;
  for (char32_t c : text::to_code_points(text)) {
    // The cell advances before the character is judged, so spaces and characters outside 33 to 126
    // leave a blank cell and later ones keep their column.
    std::uint32_t cx = x + 8 * i++;
    if (cx + 8 > canvas.width) return;
    if (c < 33 || c > 126) continue;
    for (std::uint32_t r = 0; r < 7 && y + r < canvas.height; ++r) {
      std::uint8_t bits = kPlaceholderFont[r][c - 33];
      for (std::uint32_t k = 0; k < 5 && cx + k < canvas.width; ++k) {
        // Bit 16 is the leftmost of five columns: a row value of 17 paints columns 0 and 4.
        if ((bits & (16u >> k)) == 0) continue;
        std::size_t at = (std::size_t{y + r} * canvas.width + cx + k) * 4;
        std::copy(colour.begin(), colour.end(), canvas.pixels.begin() + static_cast<long>(at));
      }
    }
  }
}

BridgeResult<std::vector<std::uint8_t>> BrowserPageController::screenshot() const {
  auto entry = current_entry();
  if (!entry) return navigation_error("no page loaded");
  // Held until the return, because `body` is a view into the cached text.
  std::lock_guard lock(state_->pages_mutex);
  auto page = state_->pages.find(entry->id);
  if (page == state_->pages.end()) return navigation_error("page content not cached");

  PlaceholderCanvas canvas;
  canvas.pixels.resize(std::size_t{canvas.width} * canvas.height * 4);
  fill_rows(canvas, 0, canvas.height, kBackground);
  fill_rows(canvas, 0, kHeaderRows, kHeaderBand);
  std::string header = entry->title.value_or("(no title)") + " \u2014 ";
  // The limit counts bytes and can split a UTF-8 character, hence the helper around this and the
  // later cuts.
  header += text::without_cut_last_char(std::string_view(entry->url).substr(0, 80));
  draw_placeholder_text(canvas, 12, 10, header, kHeaderText);

  std::string_view body =
      text::without_cut_last_char(std::string_view(page->second.text).substr(0, 1500));
  for (std::uint32_t line = 0; line < 30; ++line) {
    // Without a newline, end is npos and substr takes the rest, so the last line is drawn before
    // the loop stops. The thirtieth line starts at 55 + 20 * 29 = 635, which still fits the
    // canvas.
    std::size_t end = body.find('\n');
    draw_placeholder_text(canvas, 20, 55 + 20 * line,
                          text::without_cut_last_char(body.substr(0, end).substr(0, 120)),
                          kBodyText);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return encode_png(canvas);
}

}  // namespace zelk::browser
