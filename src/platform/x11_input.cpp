/*
 * Turns clicks, text and key names into fake input events that the X server treats like those of
 * real devices. Text goes from code point to keysym to a place on the keyboard, a key code with or
 * without Shift, and only then to presses. A named key takes the same path, but its keysym must
 * already be on the keyboard, whereas text may bind a missing one to an unused key code. Events
 * are queued in order and synced before the connection closes.
 */
#include "platform/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

#include "platform/x11_desktop.h"
#include "platform/x11_display.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::platform {
namespace {

std::expected<x11::Connection, std::string> open_with_xtest() {
  auto connection = x11::Connection::open();
  if (!connection) return std::unexpected(std::string(kNoDisplayError));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(std::string("desktop_cu unavailable: no XTEST extension"));
  }
  return std::move(*connection);
}

// Where a keysym sits on the keyboard: its key code and whether Shift reaches it.
struct KeyPlace {
  KeyCode code = 0;
  bool shift = false;
};

// The key code found may carry the keysym at a level that Shift does not reach, so the first two
// levels of the first group are checked. For "A" the key of "a" is found, whose second level
// matches, giving Shift. A keysym behind another modifier counts as not mapped.
std::optional<KeyPlace> mapped_place(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return std::nullopt;
  if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return KeyPlace{code, false};
  if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) return KeyPlace{code, true};
  return std::nullopt;
}

void tap(Display* display, KeyPlace place) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  // Shift goes down before the key and up after it, since the server applies the modifiers held at
  // the press. The last argument is a delay in milliseconds, and CurrentTime is 0, so there is no
  // wait.
  if (place.shift && shift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, place.code, True, CurrentTime);
  XTestFakeKeyEvent(display, place.code, False, CurrentTime);
  if (place.shift && shift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

// A key code with no keysym bound, to carry characters the map lacks.
std::optional<KeyCode> spare_keycode(Display* display) {
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                    max_code - min_code + 1, &per_code);
  if (!map) return std::nullopt;
  std::optional<KeyCode> spare;
  for (int code = max_code; code >= min_code && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i) {
      // The map holds per_code keysyms for each key code in a row. With min_code 8 and per_code 4,
      // key code 10 owns entries 8 to 11, and all of them must be unbound.
      if (map[(code - min_code) * per_code + i] != NoSymbol) empty = false;
    }
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  return spare;
}

KeySym keysym_of_codepoint(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  // Printable Latin-1 characters are their own keysyms; others carry their code point under this
  // flag, so U+20AC becomes 0x010020AC.
  return 0x01000000 | cp;
}

}  // namespace

std::expected<void, std::string> send_mouse_click(int x, int y, bool right_button) {
  auto connection = open_with_xtest();
  if (!connection) return std::unexpected(connection.error());
  Display* display = connection->get();
  const unsigned int button = right_button ? 3 : 1;
  // The move comes first so that the click lands at (x, y), and a failed move stops the chain
  // before a button goes down.
  if (!XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime) ||
      !XTestFakeButtonEvent(display, button, True, CurrentTime) ||
      !XTestFakeButtonEvent(display, button, False, CurrentTime)) {
    return std::unexpected(std::string("XTest click failed"));
  }
  XSync(display, False);
  return {};
}

std::expected<void, std::string> send_text(std::string_view utf8) {
  auto connection = open_with_xtest();
  if (!connection) return std::unexpected(connection.error());
  Display* display = connection->get();
  // Every character's key first: those the map lacks are bound to spare key codes before
  // any key goes down. The bindings stay: a client reads the map when it translates the
  // key, which may be after this call, so unbinding now would lose the character.
  std::vector<KeyPlace> places;
  for (char32_t cp : text::to_code_points(utf8)) {
    const KeySym keysym = keysym_of_codepoint(cp);
    auto place = mapped_place(display, keysym);
    if (!place) {
      // The search reads the server's map anew, so key codes bound earlier in this loop no longer
      // count as spare. Running out ends the call before anything is typed.
      auto spare = spare_keycode(display);
      if (!spare) return std::unexpected(std::string("no spare key code for a character"));
      // The same keysym sits on both levels, so the character comes out with or without Shift
      // held.
      std::array<KeySym, 2> bound{keysym, keysym};
      XChangeKeyboardMapping(display, *spare, 2, bound.data(), 1);
      XSync(display, False);
      place = KeyPlace{*spare, false};
    }
    places.push_back(*place);
  }
  for (const KeyPlace& place : places) tap(display, place);
  XSync(display, False);
  return {};
}

std::expected<void, std::string> send_key(KeySymbol keysym) {
  auto connection = open_with_xtest();
  if (!connection) return std::unexpected(connection.error());
  Display* display = connection->get();
  auto place = mapped_place(display, keysym);
  if (!place) return std::unexpected(std::string("key send failed"));
  tap(display, *place);
  XSync(display, False);
  return {};
}

std::optional<KeySymbol> named_keysym(std::string_view name) {
  struct Named {
    std::string_view name;
    KeySym keysym;
  };
  static constexpr std::array<Named, 12> kNamed = {{
      {"enter", XK_Return},
      {"return", XK_Return},
      {"tab", XK_Tab},
      {"esc", XK_Escape},
      {"escape", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"del", XK_Delete},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
  }};
  const std::string lowered = text::ascii_lower(name);
  for (const auto& entry : kNamed) {
    if (entry.name == lowered) return entry.keysym;
  }
  // An empty name ends here, and so does a single non-ASCII character, which takes two or more
  // bytes in UTF-8.
  if (lowered.size() != 1) return std::nullopt;
  const auto byte = static_cast<unsigned char>(lowered[0]);
  // Printable ASCII bytes equal their keysyms. The name was lowered before, so "A" gives 0x61, the
  // key of "a" without Shift.
  if (byte >= 0x20 && byte <= 0x7e) return static_cast<KeySym>(byte);
  if (byte == '\n' || byte == '\r') return XK_Return;
  if (byte == '\t') return XK_Tab;
  if (byte == 0x1b) return XK_Escape;
  if (byte == 0x08) return XK_BackSpace;
  if (byte == 0x7f) return XK_Delete;
  return std::nullopt;
}

}  // namespace zelk::platform
