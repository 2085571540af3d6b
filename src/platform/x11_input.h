#pragma once
// Mouse and keyboard input through the XTest extension, in root-window pixels. Each call
// opens its own connection and flushes its events before it returns.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform {

// An X keysym (KeySym), kept apart from the X headers, whose macros would leak.
using KeySymbol = unsigned long;

// Moves the pointer to (x, y) and presses and releases the left or the right button.
std::expected<void, std::string> send_mouse_click(int x, int y, bool right_button);

// Types each character of the UTF-8 text as key presses, a character that the keyboard
// map lacks on a spare key code bound for the moment.
std::expected<void, std::string> send_text(std::string_view utf8);

// Presses and releases the key of `keysym`.
std::expected<void, std::string> send_key(KeySymbol keysym);

// The keysym of a named key ("enter", "tab", "esc", ...) or of a one-byte text, matched on
// the ASCII-lower-cased name; none for a name outside the table.
std::optional<KeySymbol> named_keysym(std::string_view name);

}  // namespace zelk::platform
