#pragma once
// One connection to the X display for the span of one call (internal to the X11 files).
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace zelk::platform::x11 {

class Connection {
 public:
  // None when DISPLAY is unset or the display does not open.
  static std::optional<Connection> open();
  Connection(Connection&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
};

// The top-level window (a child of the root) that holds `window`; 0 for none.
Window top_level_of(Display* display, Window window);
// A CARDINAL or WINDOW property's first value.
std::optional<unsigned long> first_long_property(Display* display, Window window, const char* name,
                                                 Atom type);
// _NET_WM_NAME, else WM_NAME; the empty text when neither is set.
std::string window_title(Display* display, Window window);

}  // namespace zelk::platform::x11
