#pragma once
// A PNG of the whole X screen (the root window), in place of the Windows screen copy.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zelk::platform {

struct ScreenCapture {
  int width = 0;
  int height = 0;
};

// Writes the root window's pixels as an RGB PNG to the open descriptor `fd` (which the call
// does not close). Errors: the no-display text, "screenshot failed: ...".
std::expected<ScreenCapture, std::string> write_screen_png(int fd);

}  // namespace zelk::platform
