/*
 * Grabs the root window of the default screen in one XGetImage call, repacks it as tight 8-bit RGB
 * rows and encodes those as a PNG on the caller's descriptor. The pixels pass through a plain byte
 * vector, so the X image can be freed before encoding starts. The size is returned only once the
 * stream has been flushed and closed.
 */
#include "platform/screen_capture.h"

#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/x11_desktop.h"
#include "platform/x11_display.h"

namespace zelk::platform {
namespace {

// A channel of a pixel, scaled to 8 bits from wherever `mask` puts it.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  // An empty mask has no set bit for the loop below to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long bits = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  // With mask 0xf800 the shift is 11 and `bits` is 31, so a value of 16 becomes 16 * 255 / 31 =
  // 131 and 31 becomes 255.
  return static_cast<unsigned char>(bits == 0xff ? value : value * 255 / bits);
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// libpng reports errors by longjmp; the rows are written from plain vectors, so nothing
// with a destructor lives between setjmp and the longjmp.
bool encode_png(FILE* file, int width, int height, const std::vector<unsigned char>& rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // An error in a later libpng call returns here with setjmp non-zero, so this branch also cleans
  // up after failed writes.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<ScreenCapture, std::string> write_screen_png(int fd) {
  auto connection = x11::Connection::open();
  if (!connection) return std::unexpected(std::string(kNoDisplayError));
  Display* display = connection->get();
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  std::unique_ptr<XImage, ImageDeleter> image(
      XGetImage(display, connection->root(), 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap));
  if (!image) return std::unexpected(std::string("screenshot failed: XGetImage failed"));

  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  // In this layout a pixel lies in memory as blue, green, red and a spare byte, so bytes are
  // copied without a call per pixel.
  const bool direct32 = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                        image->byte_order == LSBFirst;
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    if (direct32) {
      // Rows start bytes_per_line apart, which may include padding beyond the width.
      const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                        static_cast<std::size_t>(y) * image->bytes_per_line;
      for (int x = 0; x < width; ++x, at += 3) {
        rgb[at] = row[x * 4 + 2];
        rgb[at + 1] = row[x * 4 + 1];
        rgb[at + 2] = row[x * 4];
      }
      continue;
    }
    for (int x = 0; x < width; ++x, at += 3) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      rgb[at] = channel(pixel, image->red_mask);
      rgb[at + 1] = channel(pixel, image->green_mask);
      rgb[at + 2] = channel(pixel, image->blue_mask);
    }
  }
  image.reset();

  // fclose closes the descriptor under its stream, so the stream gets a duplicate and `fd` stays
  // open.
  const int own = dup(fd);
  if (own < 0) return std::unexpected(std::string("screenshot failed: dup failed"));
  FILE* file = fdopen(own, "wb");
  if (!file) {
    close(own);
    return std::unexpected(std::string("screenshot failed: fdopen failed"));
  }
  const bool written = encode_png(file, width, height, rgb);
  // Buffered bytes may reach the descriptor only here, so a failed close counts as a failed write.
  // It runs even when encoding failed, to release the stream.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return std::unexpected(std::string("screenshot failed: PNG write failed"));
  return ScreenCapture{width, height};
}

}  // namespace zelk::platform
