#pragma once
// The X11 desktop in place of the Windows window manager calls: the foreground window, the
// top-level windows and the processes that own them. Each call opens its own connection to
// the display named by DISPLAY, so calls from several threads never share one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zelk::platform {

inline constexpr std::string_view kNoDisplayError = "desktop_cu unavailable: no X display";

struct DesktopWindow {
  std::string title;       // never empty for listed windows
  std::string image_path;  // the empty text when /proc does not tell
  std::uint64_t window = 0;
  std::uint32_t pid = 0;
};

// Whether the display named by DISPLAY opens.
bool desktop_display_available();

// The foreground top-level window: _NET_ACTIVE_WINDOW, else the input focus, else (focus
// following the pointer) the top-level window under the pointer. Its title may be empty and
// its pid 0. Errors: kNoDisplayError, "no foreground window".
std::expected<DesktopWindow, std::string> foreground_window();

// _NET_CLIENT_LIST, else the viewable children of the root; only titled windows with a pid.
std::vector<DesktopWindow> list_top_level_windows();

// /proc/<pid>/exe, or the empty text.
std::string process_image_path(std::uint32_t pid);

struct ScreenSize {
  int width = 0;
  int height = 0;
};
std::expected<ScreenSize, std::string> screen_size();

}  // namespace zelk::platform
