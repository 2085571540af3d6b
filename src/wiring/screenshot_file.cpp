#include "wiring/screenshot_file.h"

#include <cerrno>

#include "runtime/files.h"
#include "text/uuid.h"

namespace zelk::wiring {
namespace {

// Eight hex digits leave a clash rare; a few draws make a run of them vanishingly so, and
// the bound keeps a folder that refuses every name from looping.
constexpr int kNameDraws = 16;

}  // namespace

std::string new_screenshot_name() {
  return "zelk-browser-shot-" + text::Uuid::new_v4().to_string().substr(0, 8) + ".png";
}

std::expected<std::filesystem::path, std::string> write_browser_screenshot(std::string_view png) {
  auto dir = runtime::private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  return write_browser_screenshot_in(*dir, png, new_screenshot_name);
}

std::expected<std::filesystem::path, std::string> write_browser_screenshot_in(
    const std::filesystem::path& dir, std::string_view png,
    const std::function<std::string()>& next_name) {
  int last_error = EEXIST;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    const std::filesystem::path target = dir / next_name();
    auto written = runtime::write_file_exclusive(target, png, 0600);
    if (written) return target;
    last_error = written.error();
    if (last_error != EEXIST) break;
  }
  return std::unexpected(runtime::os_error_text(last_error));
}

}  // namespace zelk::wiring
