#pragma once
// Where an agent's browser screenshot goes: a new file that only the user can read, in the
// host's private temporary folder. An entry already under the chosen name (a file, or a link
// planted there) is never followed or replaced: another name is drawn.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::wiring {

// "zelk-browser-shot-<first 8 characters of a new UUID>.png"
std::string new_screenshot_name();

// The written file's path, or the system's error text.
std::expected<std::filesystem::path, std::string> write_browser_screenshot(std::string_view png);

// The same in `dir`, with names drawn from `next_name` (a seam for tests).
std::expected<std::filesystem::path, std::string> write_browser_screenshot_in(
    const std::filesystem::path& dir, std::string_view png,
    const std::function<std::string()>& next_name);

}  // namespace zelk::wiring
