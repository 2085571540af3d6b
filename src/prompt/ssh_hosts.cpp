#include "prompt/ssh_hosts.h"

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "platform/regular_file.h"
#include "prompt/white_space.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::prompt {

namespace {

constexpr std::size_t kMaxHosts = 24;

}  // namespace

std::optional<std::string> parse_ssh_config_hosts(std::string_view line) {
  const auto trimmed = text::trim_whitespace(line);
  if (trimmed.size() < 5 || text::ascii_lower(trimmed.substr(0, 5)) != "host ") {
    return std::nullopt;
  }
  const auto rest = text::trim_whitespace(trimmed.substr(5));
  if (rest.empty() || rest.find_first_of("*?") != std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, find_white_space(rest, 0)));
}

std::vector<std::string> read_ssh_config_hosts() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return {};
  auto file = platform::read_regular_file_head(std::filesystem::path(home) / ".ssh" / "config",
                                               std::numeric_limits<std::size_t>::max());
  if (!file || !text::is_valid_utf8(file->bytes)) return {};
  std::vector<std::string> hosts;
  std::string_view content = file->bytes;
  while (!content.empty() && hosts.size() < kMaxHosts) {
    const auto end = content.find('\n');
    if (auto alias = parse_ssh_config_hosts(content.substr(0, end))) hosts.push_back(*alias);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return hosts;
}

}  // namespace zelk::prompt
