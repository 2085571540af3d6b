#include "membership/device_label.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "text/utf8.h"

namespace zelk::membership {
namespace {

std::optional<std::string> valid_name(std::string_view name) {
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> machine_name() {
  if (const char* env = std::getenv("HOSTNAME")) {
    if (auto name = valid_name(env)) return name;
  }
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) == 0) {
    return valid_name(std::string_view(buffer.data()));
  }
  return std::nullopt;
}

}  // namespace

std::string device_host_label() {
  auto name = machine_name();
  if (!name) return "zelk-linux";
  return std::string(text::take_chars(*name, 32));
}

}  // namespace zelk::membership
