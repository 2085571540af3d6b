/*
 * Picks the label by trying HOSTNAME, then gethostname, then a fixed name; usable trims each
 * candidate and rejects a blank one, which sends the search on to the next source.
 */
#include "membership/device_label.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace zelk::membership {
namespace {

constexpr std::size_t kLabelChars = 32;

std::optional<std::string> usable(std::string_view name) {
  const std::string_view trimmed = text::trim_whitespace(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(text::take_chars(trimmed, kLabelChars));
}

}  // namespace

std::string device_host_label() {
  if (const char* env = std::getenv("HOSTNAME")) {
    if (auto label = usable(env)) return *label;
  }
  std::array<char, 256> buffer{};
  // One byte is held back from the zero-filled buffer, so even a cut-off name ends in a null.
  if (::gethostname(buffer.data(), buffer.size() - 1) == 0) {
    if (auto label = usable(buffer.data())) return *label;
  }
  return "zelk-linux";
}

}  // namespace zelk::membership
