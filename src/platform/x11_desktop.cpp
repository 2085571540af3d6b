/*
 * Asks the X server about windows over a connection that closes when the call ends. A window is
 * picked first, from the window manager's properties on the root or, failing those, from the
 * focus, the pointer or the window tree; then its title, process id and executable path are
 * gathered. A window may vanish between the two steps: the error handler set with the first
 * connection lets such a request fail, and the field it was to fill stays empty or zero.
 */
#include "platform/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/x11_display.h"

namespace zelk::platform {
namespace x11 {

std::optional<Connection> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  // Xlib wants this before its first call when connections live on several threads.
  static std::once_flag threads;
  // Both settings hold for the whole process, so they are made once and not per connection.
  std::call_once(threads, [] {
    XInitThreads();
    // A window that goes away mid-call must fail that call, not end the host.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  });
  Display* display = XOpenDisplay(name);
  if (!display) return std::nullopt;
  return Connection(display);
}

Connection::~Connection() {
  // A moved-from connection holds null, so the display is closed once, by its last holder.
  if (display_) XCloseDisplay(display_);
}

// Climbs parent by parent until the parent is the root. With root > frame > client > button,
// asking for the button passes the client and returns the frame, not the client. The root itself,
// 0 and a failed query give 0.
Window top_level_of(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != 0 && window != root) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root_return, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

std::optional<unsigned long> first_long_property(Display* display, Window window, const char* name,
                                                 Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, True);
  // The True above asks for an existing atom only; a name the server has never seen cannot be set
  // on a window.
  if (atom == None) return std::nullopt;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // On a type mismatch the call still succeeds but reports the real type and no items, so success
  // alone proves nothing. Xlib hands out format 32 items as an array of long, 8 bytes each on
  // 64-bit Linux, hence the read through unsigned long and not a 32-bit type.
  if (data && actual == type && format == 32 && count >= 1) {
    value = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data) XFree(data);
  return value;
}

std::string window_title(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
  if (net_name != None && utf8 != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
      std::string title(reinterpret_cast<char*>(data), count);
      XFree(data);
      // An empty _NET_WM_NAME counts as missing, and the older name below gets its turn.
      if (!title.empty()) return title;
    }
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

}  // namespace x11

namespace {

DesktopWindow describe_window(Display* display, Window window) {
  DesktopWindow described;
  described.window = window;
  described.title = x11::window_title(display, window);
  // Clients set this property themselves, so it can be missing; pid then stays 0 and no path is
  // looked up.
  if (auto pid = x11::first_long_property(display, window, "_NET_WM_PID", XA_CARDINAL)) {
    described.pid = static_cast<std::uint32_t>(*pid);
  }
  if (described.pid != 0) described.image_path = process_image_path(described.pid);
  return described;
}

Window pointer_top_level(Display* display) {
  Window root_return = 0;
  Window child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  // The child reported is the direct child of the root under the pointer, so no climb is needed.
  // It is 0 over the bare root, and the call fails when the pointer is on another screen.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y,
                     &x, &y, &mask)) {
    return 0;
  }
  return child;
}

Window focused_top_level(Display* display) {
  if (auto active = x11::first_long_property(display, DefaultRootWindow(display),
                                             "_NET_ACTIVE_WINDOW", XA_WINDOW);
      active && *active != 0) {
    // The window manager names its client window here, which is returned as it is, while the focus
    // path below climbs to the child of the root.
    return static_cast<Window>(*active);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // PointerRoot and None are constants and not windows, and the root has no top-level window above
  // it, so there is nothing to climb from and the pointer decides.
  if (focus == PointerRoot || focus == None || focus == DefaultRootWindow(display)) {
    return pointer_top_level(display);
  }
  return x11::top_level_of(display, focus);
}

bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<Window> client_windows(Display* display) {
  std::vector<Window> windows;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (list != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The limit of 65536 units is as many window ids, one unit each. A property of another type
    // yields a count of 0, and the empty list leads to the fallback.
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 65536, False, XA_WINDOW,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) windows.push_back(static_cast<Window>(ids[i]));
      XFree(data);
    }
    if (!windows.empty()) return windows;
  }
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      // The root's children include windows that are not mapped; those are left out here, while
      // the window manager's list above is taken as it stands.
      if (is_viewable(display, children[i])) windows.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return windows;
}

}  // namespace

bool desktop_display_available() {
  // The connection closes again at once, so a true answer tells of this moment only and later
  // calls still check for themselves.
  return x11::Connection::open().has_value();
}

std::expected<DesktopWindow, std::string> foreground_window() {
  auto connection = x11::Connection::open();
  if (!connection) return std::unexpected(std::string(kNoDisplayError));
  const Window window = focused_top_level(connection->get());
  if (window == 0) return std::unexpected(std::string("no foreground window"));
  return describe_window(connection->get(), window);
}

std::vector<DesktopWindow> list_top_level_windows() {
  std::vector<DesktopWindow> listed;
  auto connection = x11::Connection::open();
  if (!connection) return listed;
  for (Window window : client_windows(connection->get())) {
    DesktopWindow described = describe_window(connection->get(), window);
    // Both are needed: a window titled "Notes" without a pid is dropped, and so is one with a pid
    // but no title.
    if (described.title.empty() || described.pid == 0) continue;
    listed.push_back(std::move(described));
  }
  return listed;
}

std::string process_image_path(std::uint32_t pid) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink adds no terminating zero and cuts a long path without saying so. A length of 4096
  // fills the buffer and may be a cut path, so it is refused; 4095 is the longest accepted. A
  // process that is gone or may not be inspected gives -1 and the empty text.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::expected<ScreenSize, std::string> screen_size() {
  auto connection = x11::Connection::open();
  if (!connection) return std::unexpected(std::string(kNoDisplayError));
  Display* display = connection->get();
  // Width and height come from what the server sent when the connection opened, so a fresh
  // connection brings fresh numbers. They cover the default screen only.
  return ScreenSize{DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display))};
}

}  // namespace zelk::platform
